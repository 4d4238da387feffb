// A whole conversion with settings by text, for the layout rows of
// targets.py while the tool does not take the layout flags:
//   layout_job OUT.pdf [NAME=VALUE]... INPUT...
// Each NAME=VALUE goes to pagino_set_text, and the files to the calls the
// tool makes (pagino_single for one, pagino_multiple for more).
#include "pagino.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: layout_job OUT.pdf [NAME=VALUE]... INPUT...\n");
        return 2;
    }
    std::vector<const char *> inputs;
    for (int i = 2; i < argc; ++i) {
        const char *eq = std::strchr(argv[i], '=');
        if (!eq) {
            inputs.push_back(argv[i]);
            continue;
        }
        const std::string name(argv[i], static_cast<std::size_t>(eq - argv[i]));
        if (!pagino_set_text(name.c_str(), eq + 1)) {
            std::fprintf(stderr, "layout_job: %s\n", pagino_last_error());
            return 2;
        }
    }
    const std::int32_t n = static_cast<std::int32_t>(inputs.size());
    const int ok = n == 1 ? pagino_single(inputs[0], argv[1]) : pagino_multiple(inputs.data(), n, argv[1]);
    if (!ok) std::fprintf(stderr, "layout_job: %s\n", pagino_last_error());
    return ok ? 0 : 1;
}
