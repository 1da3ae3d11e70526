// libjexutil.so is assembled from the static libraries it links; see exports.txt.
#include "vorn/playback/blit/movie_copy.h"

namespace {

// This library's copy of the blit core serves only the 32-bit types, always whole frames.
[[maybe_unused]] const bool utility_build = [] {
  MovieCopySetUtilityBuild(true);
  return true;
}();

}  // namespace
