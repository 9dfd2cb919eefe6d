// A replacement `operator new` for the test-only allocation-failure build of
// the extension: once armed with n, the n-th allocation after arming (counting
// from 0) throws std::bad_alloc (the nothrow forms return null), once; then it
// behaves normally again. It also counts live allocations, so a test can see
// that whatever was allocated before a failure has been released.
//
// Driven from Python with ctypes on the extension's own file; these symbols
// add nothing to the module's Python-visible attributes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> fired{false};
std::atomic<std::int64_t> fail_at{0};
std::atomic<std::int64_t> calls{0};
std::atomic<std::int64_t> live{0};

// True when this allocation is the one chosen to fail.
bool should_fail() noexcept {
    const std::int64_t index = calls.fetch_add(1, std::memory_order_relaxed);
    if (!armed.load(std::memory_order_relaxed) || index != fail_at.load(std::memory_order_relaxed)) {
        return false;
    }
    armed.store(false, std::memory_order_relaxed);
    fired.store(true, std::memory_order_relaxed);
    return true;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (should_fail()) return nullptr;
    if (size == 0) size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else {
        const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
        p = std::aligned_alloc(alignment, rounded);
    }
    if (p != nullptr) live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* p = allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

constexpr std::size_t plain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, plain); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, plain); }
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, plain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, plain); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

#define CONTAGIX_TEST_HOOK extern "C" __attribute__((visibility("default")))

// Arms the failure at the n-th allocation from now (n >= 0), or disarms it
// (n < 0). Either way the count of calls starts again at 0.
CONTAGIX_TEST_HOOK void contagix_test_fail_new_at(std::int64_t n) {
    armed.store(false);
    fired.store(false);
    calls.store(0);
    fail_at.store(n);
    armed.store(n >= 0);
}

// Whether the armed failure has happened (and so disarmed itself).
CONTAGIX_TEST_HOOK int contagix_test_new_failed() { return fired.load() ? 1 : 0; }

// operator new calls since the last arming.
CONTAGIX_TEST_HOOK std::int64_t contagix_test_new_calls() { return calls.load(); }

// Allocations made through this operator new and not yet released.
CONTAGIX_TEST_HOOK std::int64_t contagix_test_new_live() { return live.load(); }
