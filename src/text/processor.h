#pragma once

// What the processor offers beyond the baseline the build targets, asked at run time: the wide
// kernels of the text check and of the rendering are chosen by it.

namespace zelvan {

#if defined(__x86_64__)
// Whether the processor has AVX2 and the system saves its registers; asked once, on first use,
// so that a start that checks and renders no long text never asks.
bool processor_has_avx2();
#endif

}  // namespace zelvan
