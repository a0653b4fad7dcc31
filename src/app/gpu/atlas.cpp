/*
 * Packs texture images into one square atlas in horizontal shelves and remembers each image's
 * place by key across calls. `allocate` puts an image on the shortest shelf that still has room,
 * or opens a new shelf below the last one. `place` keeps every image that already has a place,
 * adds the new ones, and lists those new ones as uploads. When an image does not fit, `place`
 * forgets every place and packs only the current scene's images again, then writes the places into
 * the caller's entries. `clear` must run whenever the atlas texture is made anew, so that no place
 * outlives the pixels it names.
 */
#include "app/gpu/atlas.h"

#include <algorithm>

#include "app/log.h"

namespace orvane::app::gpu {

bool TextureAtlas::allocate(std::uint32_t width, std::uint32_t height, Place& place) {
    // An image wider or taller than the atlas can never fit. Every shelf keeps `used <= size` and
    // the atlas keeps `next_y_ <= size`, so the subtractions below cannot wrap.
    if (width > size || height > size) return false;
    // The lowest shelf it fits on wastes the least height.
    Shelf* best = nullptr;
    for (Shelf& shelf : shelves_) {
        // A shelf is skipped if it is too short or if its remaining width is too narrow. For
        // example, with shelves 32 and 64 tall and a 20-tall image, both fit and the 32 shelf
        // wins.
        if (shelf.height < height || size - shelf.used < width) continue;
        if (!best || shelf.height < best->height) best = &shelf;
    }
    if (!best) {
        // A new shelf is exactly as tall as the image. With `next_y_` at 2000, a 64-tall image
        // finds only 48 rows left and fails.
        if (size - next_y_ < height) return false;
        shelves_.push_back({next_y_, height, 0});
        next_y_ += height;
        best = &shelves_.back();
    }
    // Images fill each shelf from the left, so x is the width already taken.
    place = {best->used, best->y};
    best->used += width;
    return true;
}

void TextureAtlas::clear() {
    shelves_.clear();
    next_y_ = 0;
    places_.clear();
}

bool TextureAtlas::place(std::vector<GpuTexture>& textures, std::vector<Upload>& uploads) {
    // The list is emptied so that it holds only the images new in this call.
    uploads.clear();
    // The scene's images, each once.
    std::vector<const GpuTexture*> images;
    // Entries that share a key are placed once; the first such entry stands for all of them.
    std::unordered_map<std::uint64_t, bool> seen;
    for (const GpuTexture& t : textures)
        if (seen.emplace(t.key(), true).second) images.push_back(&t);

    auto place_new = [&](const GpuTexture* image) {
        const GpuTexture& t = *image;
        // An image that already has a place keeps it and is not uploaded again.
        if (places_.count(t.key())) return true;
        Place at;
        if (!allocate(t.width, t.height, at)) return false;
        places_.emplace(t.key(), at);
        uploads.push_back({t.key(), at.x, at.y, t.width, t.height});
        return true;
    };
    // `all_of` stops at the first image that does not fit, so later images are not tried in this
    // pass.
    bool all = std::all_of(images.begin(), images.end(), place_new);
    if (!all) {
        // Start again with this scene's images alone, tallest first, then widest.
        ++repacks_;
        clear();
        // Uploads from the failed pass name places that `clear` just forgot. After the repack
        // every image is new, so each one is uploaded again.
        uploads.clear();
        // The stable sort keeps scene order among images of equal size.
        std::stable_sort(
            images.begin(), images.end(), [](const GpuTexture* a, const GpuTexture* b) {
                return a->height != b->height ? a->height > b->height : a->width > b->width;
            });
        all = true;
        // `place_new` is called before `&& all`, so every image is still tried after one fails.
        for (const GpuTexture* t : images) all = place_new(t) && all;
    }

    // Each entry, duplicates included, takes its key's place. An entry without a place loses the
    // placed flag.
    for (GpuTexture& t : textures) {
        const auto it = places_.find(t.key());
        if (it == places_.end()) {
            t.flags &= ~GpuTexture::placed;
            continue;
        }
        t.atlas_x = it->second.x;
        t.atlas_y = it->second.y;
        t.flags |= GpuTexture::placed;
    }
    // `clear` does not reset `logged_`, so this warning appears at most once for each atlas
    // object.
    if (!all && !logged_) {
        log_warning("3d", left_out_line);
        logged_ = true;
    }
    return all;
}

}  // namespace orvane::app::gpu
