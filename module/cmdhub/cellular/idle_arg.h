// The argument type of a deferred call, taken from the registry's own
// signature, so that the procs here follow it whether it is a number or a
// pointer; the procs here pass a small token in it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "at_port.h"

template <class F>
struct ZorIdleArgOf;
template <class R, class A, class P>
struct ZorIdleArgOf<R (*)(A, P)> {
    using type = A;
};
using ZorIdleArg = ZorIdleArgOf<zor_at_idle_proc_fn>::type;

template <class A = ZorIdleArg>
A zor_idle_arg_from(int token) {
    if constexpr (std::is_pointer_v<A>)
        return reinterpret_cast<A>(static_cast<intptr_t>(token));
    else
        return static_cast<A>(token);
}

template <class A>
int zor_idle_arg_token(A arg) {
    if constexpr (std::is_pointer_v<A>)
        return static_cast<int>(reinterpret_cast<intptr_t>(arg));
    else
        return static_cast<int>(arg);
}
