// The amplitude readout drawn into the period view: the measured amplitude in
// digits in the picture's top-left corner, white on a black box, so it can be
// read while the frequency sliders are moved.
#pragma once
#include <cstdint>

// Text of an amplitude: one decimal for the tool's own fit (fractional), a whole
// number for the plug-in's arithmetic; at most 15 characters.
void FormatAmplitude(double amplitude, bool whole, char out[16]);

// Draws `text` (digits, '.', '-', ' ' and 'A'; anything else as a blank) into
// packed RGBA rows, glyphs 3 x 5 cells of `scale` pixels each with one cell of
// margin, clipped to the picture; the box it covers becomes opaque. The scale
// grows with the picture: max(1, min(w, h) / 180).
void DrawReadout(uint8_t* rgba, int32_t w, int32_t h, const char* text);
