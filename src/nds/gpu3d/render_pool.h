#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::nds {

// Worker threads that run a parallel loop together with the calling thread. Each index is
// handled by exactly one thread; `run` returns when every index is done.
class RenderPool {
public:
    // The number of workers for this machine: hardware threads - 1, at most 7.
    static unsigned default_workers();

    explicit RenderPool(unsigned workers);
    ~RenderPool();
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;

    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
    void run(unsigned count, const std::function<void(unsigned)>& job);

private:
    void work();
    void take_indices();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable finished_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    unsigned busy_ = 0;
    const std::function<void(unsigned)>* job_ = nullptr;
    unsigned count_ = 0;
    std::atomic<unsigned> next_{0};
};

}  // namespace orvane::nds
