// The compressor's record, zeroed at load: no buffer held, no stream
// open, static tables not yet built (one per thread where state.h says so).
#include "compress/state.h"

namespace compressor {

constinit KSPACK_ENGINE_LOCAL CompressorState compressor_state{};

}  // namespace compressor
