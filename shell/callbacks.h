// The host callbacks and the module-level engine state behind them.
#pragma once

#include "engine/buffers.h"
#include "shell/aviutl_abi.h"

// Module-level: work buffers and carrier key, from the first frame to unload.
extern EngineState gEngine;

// func_proc: reads the settings, runs the frame, writes the title readout.
aviutl::BOOL AVIUTL_CDECL ProcessFrame(aviutl::FILTER* fp, aviutl::FILTER_PROC_INFO* fpip);
// func_exit: frees the work buffers; returns TRUE.
aviutl::BOOL AVIUTL_CDECL ReleaseBuffers(aviutl::FILTER* fp);

// Sets the filter window's title (SetWindowTextA in the plug-in).
void HostSetWindowText(aviutl::HWND hwnd, const char* text);
