/*
 * Expands the kernel list into the engine's table, using the declarations included here.
 */
#include "engine/kernels.h"

#include "engine/amplitude_map.h"
#include "engine/buffers.h"
#include "engine/correlate.h"
#include "engine/fused.h"
#include "engine/kernel_variants.h"

VELMORA_DEFINE_KERNEL_TABLE(Engine, VELMORA_ENGINE_KERNELS)
