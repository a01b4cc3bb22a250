// Built only by the layer tests: one include, which the layer's include roots must not reach.
#include STUDVANE_PROBE_HEADER
