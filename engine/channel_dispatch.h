// One switch from a run-time channel (0 y, 1 cb, 2 cr) to the compile-time
// one the fused kernels are written for: f(ChannelConstant<CH>{}) with CH = channel,
// or `otherwise` for any other channel. Internal to each translation unit (the
// variants built with higher flags include it too).
#pragma once
#include <cstdint>
#include <type_traits>

namespace {

template <int32_t CH>
using ChannelConstant = std::integral_constant<int32_t, CH>;

template <class R, class F>
R WithChannel(int32_t channel, R otherwise, F&& f) {
    switch (channel) {
        case 0:
            return f(ChannelConstant<0>{});
        case 1:
            return f(ChannelConstant<1>{});
        case 2:
            return f(ChannelConstant<2>{});
        default:
            return otherwise;
    }
}

template <class F>
void WithChannel(int32_t channel, F&& f) {
    switch (channel) {
        case 0:
            f(ChannelConstant<0>{});
            break;
        case 1:
            f(ChannelConstant<1>{});
            break;
        case 2:
            f(ChannelConstant<2>{});
            break;
        default:
            break;
    }
}

}  // namespace
