// Internal to the blending unit: the vector implementation sets register themselves into
// the blend registry after the portable set, in increasing order of required features.
#pragma once

class TFunctionRegistry;

void RegisterBlendSSE2(TFunctionRegistry& registry);
void RegisterBlendAVX2(TFunctionRegistry& registry);
