#pragma once

/** Counts the heap calls of one thread, for tests that real-time code
    allocates and frees nothing.

    A test binary that links the `zq7_allocation_counter` object library has
    its malloc family (which operator new and the framework's heap blocks both
    use) replaced by counting wrappers around the C library's own. Only calls
    made by the thread that holds a Scope are counted, so the framework's other
    threads may allocate as they like.
*/
namespace AllocationCounter
{
    struct Counts
    {
        int allocations = 0;
        int frees = 0;
    };

    class Scope
    {
    public:
        Scope();
        ~Scope();
        Counts counts() const noexcept { return tally; }

    private:
        Counts tally;
        Counts* previous;
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;
    };

    /** Runs `fn` and returns what it allocated and freed on this thread. */
    template <typename Fn>
    Counts count (Fn&& fn)
    {
        Scope scope;
        fn();
        return scope.counts();
    }
}
