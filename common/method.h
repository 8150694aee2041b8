// How a shell removes a carrier: the one list every shell maps its own
// controls onto (ExEdit2's 方式 list, frei0r's method parameter, the
// command line's --exact), so a method means the same everywhere.
// The values are ExEdit2's 方式 item values, which its projects store.
#pragma once
#include <cstdint>

enum RemovalMethod : int32_t {
    kMethodLeastSquares = 0,  // mean, gradient and carrier fitted together on the whole frame
                              // (or in blocks), no per-frame choice (velmora process)
    kMethodCompatible = 1,    // the plug-in's fixed-point arithmetic, as velmora.auf
    kMethodAuto = 2,          // fields, whole or local chosen by what they leave (RemoveOnFrame)
    kMethodLocal = 3,         // local fit, fields apart where the frame shows them
    kMethodWhole = 4,         // whole-frame fit, fields apart where the frame shows them
};
