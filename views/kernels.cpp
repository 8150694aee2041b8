/*
 * Generates the views' kernel table code from the list.
 */
#include "views/kernels.h"

#include "views/fft.h"
#include "views/fft_strips.h"
#include "views/kernel_variants.h"
#include "views/overlay.h"
#include "views/show_spectrum.h"

// Needs every listed reference declared above.
VELMORA_DEFINE_KERNEL_TABLE(View, VELMORA_VIEW_KERNELS)
