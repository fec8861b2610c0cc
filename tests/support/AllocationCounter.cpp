/*
 * Replaces the C library's allocation functions with wrappers that add to a tally and then hand
 * the call to glibc. The tally is the one that the newest live Scope on the calling thread has put
 * in the thread-local pointer; without a Scope the wrappers only forward. Scopes nest, so they
 * must end in reverse order of creation, on their own thread.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

namespace
{
// Plain thread-local pointer: the executable's own TLS, usable inside malloc.
thread_local AllocationCounter::Counts* active = nullptr;
}

// Calls made while an inner scope lives go to its tally alone, not to the outer one.
AllocationCounter::Scope::Scope() : previous (active) { active = &tally; }
AllocationCounter::Scope::~Scope() { active = previous; }

// glibc's own entry points, which the replacements below forward to.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
void countAllocation() { if (active != nullptr) ++active->allocations; }
void countFree (void* p) { if (p != nullptr && active != nullptr) ++active->frees; }
}

extern "C" void* malloc (size_t size)           { countAllocation(); return __libc_malloc (size); }
extern "C" void* calloc (size_t n, size_t size) { countAllocation(); return __libc_calloc (n, size); }
// Counts as one allocation whatever its arguments, and never as a free, even if the block moves.
extern "C" void* realloc (void* p, size_t size) { countAllocation(); return __libc_realloc (p, size); }
extern "C" void free (void* p)                  { countFree (p); __libc_free (p); }
extern "C" void* memalign (size_t alignment, size_t size)      { countAllocation(); return __libc_memalign (alignment, size); }
extern "C" void* aligned_alloc (size_t alignment, size_t size) { countAllocation(); return __libc_memalign (alignment, size); }
extern "C" int posix_memalign (void** out, size_t alignment, size_t size)
{
    countAllocation();
    *out = __libc_memalign (alignment, size);
    // The failure is told by the return value, as POSIX has it for this function.
    return *out != nullptr ? 0 : ENOMEM;
}
