// Checking archival (PDF/A) documents: Apache PDFBox's Preflight for
// PDF/A-1b, run once over many files, and a checker of our own for the rules
// of the later parts that bear on documents made only of pictures.
#ifndef PAGINO_TEST_ARCHIVE_CHECK_H
#define PAGINO_TEST_ARCHIVE_CHECK_H

#include "support.h"

#include <string>
#include <vector>

namespace testsupport {

// Preflight's verdict on one file: valid, or the errors it found as
// "code: details".
struct preflight_verdict {
    bool valid = false;
    std::vector<std::string> errors;
};

// Whether Preflight and a Java runtime are installed.
bool preflight_available();
// Preflight's verdicts on the files, in their order, from one run of the
// Java machine (its start costs far more than a small document's check).
// A file Preflight gives no verdict on is invalid with the error "no
// verdict"; if Preflight cannot be run at all, every file is, with its
// output as the error.
std::vector<preflight_verdict> preflight(const std::vector<std::string> &pdfs);

// The rules of part 1, 2 or 3 (conformance 'B' or 'U') that the document
// breaks, by name (see tests/support/pdfa_rules.py for the list), each with
// what is wrong; empty when it keeps them all.
std::vector<std::string> pdfa_rule_problems(const std::string &pdf, int part, char conformance);

// A small CMYK output profile (version 2, CMYK to Lab through a 2-point
// table: ink darkens, nothing more), made here for pictures that need a
// CMYK profile of their own; major: the version its header claims.
bytes cmyk_profile(int major = 2);
// The JPEG with an APP2 segment holding the profile, after its SOI.
bytes with_app2_profile(const bytes &jpeg, const bytes &icc);
// A page rendered by poppler's Cairo back end, as RGB (see mutool_render).
image cairo_render(const std::string &pdf, int page, double dpi);

}  // namespace testsupport

#endif
