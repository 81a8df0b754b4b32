#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "shell/updater.h"
#include "updater/install_bundle.h"

namespace shell::updater {

std::uint64_t largest_installable_package() {
  return UnpackLimits().max_package_bytes;
}

void* detail::map_block(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED)
    throw std::bad_alloc();
  return block;
}

void detail::unmap_block(void* block, std::size_t bytes) noexcept {
  ::munmap(block, bytes);
}

namespace {
// Large enough that a package of hundreds of megabytes is a few hundred blocks, small enough that
// the unused end of the last block does not matter.
constexpr std::size_t kBlockSize = 1 << 20;
}  // namespace

void Package::append(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlockSize);
    }
    auto& block = blocks_.back();
    auto take = std::min(bytes.size(), block.capacity() - block.size());
    block.insert(block.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes.remove_prefix(take);
  }
}

std::span<const unsigned char> Package::contiguous() {
  if (blocks_.size() > 1) {
    PackageBlock whole;
    whole.reserve(size_);
    for (auto& block : blocks_) {
      whole.insert(whole.end(), block.begin(), block.end());
      PackageBlock().swap(block);
    }
    blocks_.clear();
    blocks_.push_back(std::move(whole));
  }
  if (blocks_.empty())
    return {};
  return blocks_.front();
}

}  // namespace shell::updater
