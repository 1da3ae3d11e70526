// libjexutil.so is assembled from the static libraries it links; see exports.txt.
