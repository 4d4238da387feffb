// Checking archival (PDF/A) documents: Apache PDFBox's Preflight for
// PDF/A-1b, run once over many files, and a checker of our own for the rules
// of the later parts that bear on documents made only of pictures.
#ifndef PAGINO_TEST_ARCHIVE_CHECK_H
#define PAGINO_TEST_ARCHIVE_CHECK_H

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

}  // namespace testsupport

#endif
