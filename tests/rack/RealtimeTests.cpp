// The device callback allocates nothing: every heap allocation of this test
// binary (malloc and friends, which operator new and the framework's heap
// blocks both use) is counted while the callback runs.
#include "RackFixture.h"

#include <atomic>

namespace
{
std::atomic<bool> counting { false };
std::atomic<int> allocations { 0 };

void count()
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
}
}

// glibc's own entry points, so the replacements below can forward to them.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

extern "C" void* malloc (size_t size)                 { count(); return __libc_malloc (size); }
extern "C" void* calloc (size_t n, size_t size)       { count(); return __libc_calloc (n, size); }
extern "C" void* realloc (void* p, size_t size)       { count(); return __libc_realloc (p, size); }
extern "C" void* memalign (size_t align, size_t size) { count(); return __libc_memalign (align, size); }
extern "C" void* aligned_alloc (size_t align, size_t size) { count(); return __libc_memalign (align, size); }
extern "C" int posix_memalign (void** out, size_t align, size_t size)
{
    count();
    *out = __libc_memalign (align, size);
    return *out != nullptr ? 0 : 12;
}

TEST (Realtime, TheCounterSeesAllocations)
{
    counting = true;
    auto probe = std::make_unique<juce::AudioBuffer<float>> (2, 512);
    counting = false;
    EXPECT_GE (allocations.exchange (0), 2) << "the buffer object and its sample memory";
}

TEST (Realtime, TheCallbackAllocatesNothing)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("Late", "layout=mono;lat=40"), {}, 1, {});
    f.host->addUnit (f.knowPlugin ("Pair", "layout=stereo"), {}, 2, {});
    f.host->addUnit (f.knowPlugin ("Side", "keepsidechain=1;layout=stereo"), {}, 4, {});   // scratch channels
    f.host->addUnit (f.knowPlugin ("Edge", "layout=stereo"), {}, 8, {});                     // stereo on the last channel
    f.host->addUnit ("JW8", {}, 5, {});
    f.host->addUnit ("PD9", {}, 6, {});

    const int prepared = f.device()->getCurrentBufferSizeSamples();
    for (int n : { prepared, prepared * 2 + 7, 1 })
    {
        Block b (8, 8, n);
        b.in.setSample (0, 0, 1.0f);
        b.in.setSample (3, n - 1, std::numeric_limits<float>::quiet_NaN());
        b.run (*f.host); // warm-up

        allocations = 0;
        counting = true;
        for (int i = 0; i < 20; ++i)
            b.run (*f.host);
        counting = false;
        EXPECT_EQ (allocations.load(), 0) << n << " samples";
    }
}
