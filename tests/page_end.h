// Test memory that ends against a page no one may touch: a read or a write
// one byte past the end faults at once, in any build, where a canary would
// see only the write and AddressSanitizer only its own builds.
#ifndef ZELMARI_TESTS_PAGE_END_H
#define ZELMARI_TESTS_PAGE_END_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

class PageEnd {
public:
    // `size` bytes, the last of them right before the guard page, filled
    // with `fill`.
    explicit PageEnd(size_t size, uint8_t fill = 0xEE) : size_(size)
    {
        const size_t page = page_size();
        span_ = (size + page - 1) / page * page + page;
#if defined(_WIN32)
        base_ = static_cast<uint8_t *>(VirtualAlloc(nullptr, span_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD was = 0;
        if (base_ == nullptr || !VirtualProtect(base_ + span_ - page, page, PAGE_NOACCESS, &was)) std::abort();
#else
        void *p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t *>(p);
        if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) std::abort();
#endif
        data_ = base_ + span_ - page - size;
        std::memset(data_, fill, size);
    }
    PageEnd(const PageEnd &) = delete;
    PageEnd &operator=(const PageEnd &) = delete;
    ~PageEnd()
    {
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, span_);
#endif
    }

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

private:
    static size_t page_size()
    {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

    size_t size_, span_ = 0;
    uint8_t *base_ = nullptr, *data_ = nullptr;
};

#endif
