// A stand-in for the host in native tests: the two records the callbacks read,
// an is_saving answer, and a window whose title is captured.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "shell/aviutl_abi.h"

struct FakeWindow {
    std::string title;
    int titleWrites = 0;
};

struct FakeHost {
    int32_t track[8] = {0, 0, 0, 0, 0, 4, 0, 8};
    int32_t check[4] = {0, 0, 0, 0};
    aviutl::EXFUNC exfunc{};
    FakeWindow window;
    aviutl::FILTER filter{};
    aviutl::FILTER_PROC_INFO info{};
    std::vector<PixelYC> edit;
    std::vector<PixelYC> temp;
    static int saving;  // what is_saving answers

    FakeHost();
    // Frame buffers of maxW x maxH pixels (temp filled with `tempFill`).
    void SetGeometry(int32_t w, int32_t h, int32_t maxW, int32_t maxH);
    void SetSettings(const FilterSettings& s);
    int Run();  // calls the plug-in's ProcessFrame
};

#include "support/test_rng.h"
