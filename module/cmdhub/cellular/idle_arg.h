// The argument type of a deferred call, taken from the registry's own
// signature so that the procs here follow it.
#pragma once

#include "at_port.h"

template <class F>
struct ZorIdleArgOf;
template <class R, class A, class P>
struct ZorIdleArgOf<R (*)(A, P)> {
    using type = A;
};
using ZorIdleArg = ZorIdleArgOf<zor_at_idle_proc_fn>::type;
