// The decompressor's one global record, zeroed at load: no window, no table
// and no stream open. Every file of the engine works on it (state.h).
#include "decompress/state.h"

namespace decompressor {

DecompressorState decompressor_state = {};

}  // namespace decompressor
