// Pulling JPEG writers: the pipeline from a source to a JPEG stream in a storage.
//
// RstWriteJPEG::create assembles the source, an optional chroma low-pass (filter mode 2 with a
// sub-sampling code: the second and third planes of the source, before any colour conversion, smoothed
// along the directions the encoder sub-samples), an optional colour conversion to the option's target
// colour type (RGB to YCbCr is left to the encoder), the push writer RstPushWriteJPEG and the bridge
// that drives it. Driving the returned writer with write() until it returns 0 writes the stream; end()
// finishes it and ends the pipeline.
//
// RstWriteJFIF::create writes a JFIF file for every source it accepts: gray as it is, gray reversed
// converted to gray, every other colour type converted to YCbCr.
//
// Both refuse a code reader as source (-5) and a null source, null or closed output (-2); on failure the
// source stays with its holder.
#pragma once

#include "core/OutputStorage.h"
#include "core/RstRead.h"
#include "tarvel/RstJPEGOption.h"

class RstWriteJPEG {
public:
    // The option may be null: (200, 200, 75, 0x11101110). bit_reverse is handed to the push writer.
    static RstWrite* create(RstRead* source, OutputStorage* output, const RstWriteJPEGOption* option = nullptr,
                            int bit_reverse = 0);
};

class RstWriteJFIF {
public:
    static RstWrite* create(RstRead* source, OutputStorage* output, const RstWriteJPEGOption* option = nullptr,
                            int bit_reverse = 0);
};
