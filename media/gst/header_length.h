// Whether a movie's header can be taken at its word about the movie's length, judged from the
// container's own structure (no GStreamer involved).
#pragma once

#include <string>

namespace jex::media::gst {

// Whether the container's header states a length that the file bears out, so that the
// pipeline's duration can be taken as it stands: AVI (whose own index bounds its frames) and
// WAVE; Ogg that ends with a whole page closing its stream; Matroska and WebM whose segment
// lies whole inside the file and whose segment information, before the first cluster, states
// a duration; QuickTime and MP4 whose top-level atoms lie whole inside
// the file and that have no movie fragments. Any other file, damaged or cut, is not trusted:
// demuxers then report how far they have read by the time they are asked, a figure that
// varies from run to run. `container` is the type GStreamer found for the file.
bool HeaderLengthHolds(const std::string& path, const std::string& container);

}  // namespace jex::media::gst
