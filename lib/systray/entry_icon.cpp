#include "lib/systray/entry_icon.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "lib/systray/pixmap.h"

namespace quorvel::systray::detail {
namespace {

// A menu uses a handful of distinct icons; the bound only guards against a caller with endless
// different ones.
constexpr std::size_t kMaxCached = 64;

struct Cached {
  Png source;
  Png icon;
};

class Cache {
 public:
  // `given` is the caller's shared copy of `bytes`, if it has one.
  Png Get(std::span<const std::uint8_t> bytes, const Png& given) {
    if (given) {
      // A menu passes one shared image to thousands of entries: know it by its address before
      // hashing its bytes. The cache holds the source, so the address cannot be reused meanwhile.
      std::lock_guard lock(mu_);
      for (const auto& [key, cached_list] : entries_) {
        for (const Cached& cached : cached_list) {
          if (cached.source == given) return cached.icon;
        }
      }
    }
    const std::size_t key =
        std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    {
      std::lock_guard lock(mu_);
      if (const Png* hit = Find(key, bytes)) return *hit;
    }
    // Scaled outside the lock: other entries' icons need not wait for it.
    Png source = given ? given : std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    Png icon = Scale(source);
    std::lock_guard lock(mu_);
    if (const Png* hit = Find(key, bytes)) return *hit;
    if (count_ >= kMaxCached) {
      entries_.clear();
      count_ = 0;
    }
    entries_[key].push_back({source, icon});
    ++count_;
    return icon;
  }

 private:
  const Png* Find(std::size_t key, std::span<const std::uint8_t> bytes) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    for (const Cached& cached : it->second) {
      if (std::ranges::equal(*cached.source, bytes)) return &cached.icon;
    }
    return nullptr;
  }

  static Png Scale(const Png& source) {
    auto image = DecodePng(*source);
    if (!image) return source;  // hosts may still read it; ours is not to judge
    const int longer = std::max(image->width, image->height);
    if (longer <= kEntryIconSize) return source;
    const auto side = [&](int length) {
      return std::max(1, static_cast<int>(std::lround(static_cast<double>(length) * kEntryIconSize / longer)));
    };
    auto encoded = EncodePng(Resize(*image, side(image->width), side(image->height)));
    if (!encoded) return source;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*encoded));
  }

  std::mutex mu_;
  std::unordered_map<std::size_t, std::vector<Cached>> entries_;
  std::size_t count_ = 0;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

Png EntryIcon(std::span<const std::uint8_t> png) {
  if (png.empty()) return nullptr;
  return TheCache().Get(png, nullptr);
}

Png EntryIcon(Png png) {
  if (!png || png->empty()) return nullptr;
  return TheCache().Get(*png, png);
}

}  // namespace quorvel::systray::detail
