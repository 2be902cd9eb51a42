#pragma once
// Compile-time unrolling: Unroll<N>(f) calls f(std::integral_constant<uint32_t, i>) for
// i = 0..N-1 in order, as straight-line code.
#include <cstdint>
#include <type_traits>
#include <utility>

namespace talvo::streaming::dma {

template <class F, uint32_t... I>
[[gnu::always_inline]] inline void UnrollSequence(F& f, std::integer_sequence<uint32_t, I...>)
{
    (f(std::integral_constant<uint32_t, I>{}), ...);
}

template <uint32_t N, class F>
[[gnu::always_inline]] inline void Unroll(F&& f)
{
    UnrollSequence(f, std::make_integer_sequence<uint32_t, N>{});
}

} // namespace talvo::streaming::dma
