/*
 * Runs an index loop on parked worker threads plus the calling thread. `run` publishes the job and
 * count under `mutex_`, bumps `generation_` and wakes the workers. Every participant then claims
 * indices from the atomic `next_` until it passes `count_`. Each worker decrements `busy_` once
 * per generation, and the last one wakes `run`, so `run` returns only after every worker has
 * finished with the job. The destructor sets `stopping_` and joins.
 */
#include "nds/gpu3d/render_pool.h"

#include <algorithm>

namespace orvane::nds {

unsigned RenderPool::default_workers() {
    const unsigned hardware = std::thread::hardware_concurrency();
    // 8 hardware threads give 7 workers and 16 still give 7; 1, or an unknown count of 0, gives
    // none, so `run` then loops inline.
    return hardware <= 1 ? 0 : std::min(hardware - 1, 7u);
}

RenderPool::RenderPool(unsigned workers) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

RenderPool::~RenderPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void RenderPool::take_indices() {
    for (;;) {
        const unsigned index = next_.fetch_add(1, std::memory_order_relaxed);
        if (index >= count_) return;
        (*job_)(index);
    }
}

void RenderPool::run(unsigned count, const std::function<void(unsigned)>& job) {
    if (threads_.empty() || count <= 1) {
        for (unsigned i = 0; i < count; ++i) job(i);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        busy_ = static_cast<unsigned>(threads_.size());
        ++generation_;
    }
    start_.notify_all();
    take_indices();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return busy_ == 0; });
    job_ = nullptr;
}

void RenderPool::work() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        take_indices();
        {
            std::lock_guard lock(mutex_);
            if (--busy_ == 0) finished_.notify_one();
        }
    }
}

}  // namespace orvane::nds
