// The paper of the old page-size modes, in the points their documents have
// always carried.
#include "pdf/paper.h"

paper_size legacy_paper(std::int32_t mode) {
    switch (mode) {
    case 1: return {595.28, 841.89};
    case 2: return {612.0, 792.0};
    case 3: return {841.89, 1190.55};
    default: return {0, 0};
    }
}
