// Making readers agree with a target header: rows of runs decoded or re-encoded, 1-bit samples widened to
// 0/255 bytes, the colour type converted, colormaps applied and 8-bit gray binarised through a strategy.
//
// conform replaces the reader it is given by the last stage it built over it; on failure it returns false
// after the failing stage's report, and the reader then names the last stage that was built (alive, owned
// by whoever holds the original reader). conform_all picks one target for several readers and conforms
// each of them to it.
#pragma once

#include <vector>

#include "color/RstConvertBits.h"
#include "core/RstRead.h"

class RstConformAttribute {
public:
    // The strategy is not owned and must outlive the object; null reports -2
    // "RstConformAttribute::RstConformAttribute()" (the object is made all the same, and a 1-bit target
    // then fails to conform with -2 "RstConformAttribute::conform()").
    explicit RstConformAttribute(RstBinarize::BinarizeCommand* strategy);

    // Modes: 0 decodes rows of runs, even toward a run-coded target; 1 to 3 leave rows of runs that already
    // match a 1-bit target of their colour type (the combining stages refuse them later if they need
    // packed rows); 1 re-encodes a binarised result as rows of runs, 2 does so for a run-coded target.
    // A colormapped reader is expanded to its colours first. A 1-bit target with a colormap is -2, a
    // target other than 1 or 8 bits -50, both "RstConformAttribute::conform()"; an 8-bit target with a
    // colormap is -50 as well, the reduction to a given colormap not being part of this library yet.
    bool conform(RstRead*& reader, const RstHeader& target, int mode);

    // The target is the first non-null reader's header widened by each further one: the deeper samples and
    // the colour type of more channels win, uncoded when any reader is; readers that share the target's
    // colormap (or, with colormap mode 1, any reader while the target has no colormap) do not widen it. When
    // the target keeps a colormap nothing is converted; otherwise every non-null reader is conformed to it
    // (in mode 2 a one-channel 1-bit target takes the first reader's coding). False after the first
    // failure.
    bool conform_all(std::vector<RstRead*>& readers, int colormap_mode, int mode);

private:
    RstBinarize::BinarizeCommand* strategy_;
};
