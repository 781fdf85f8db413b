// The compressor's global record, zeroed at load: no buffer held, no stream
// open, static tables not yet built.
#include "compress/state.h"

namespace compressor {

CompressorState compressor_state{};

}  // namespace compressor
