// pagino_docs: writes, from the tool's table of options, what is made of it
// outside the tool: the manual page, the completions and the README's list
// of flags.
//   pagino_docs man VERSION | bash | zsh | readme | help
#include "options.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc >= 2) {
        std::string what = argv[1], text;
        if (what == "man" && argc == 3) text = cli::man_page(argv[2]);
        else if (what == "bash") text = cli::bash_completion();
        else if (what == "zsh") text = cli::zsh_completion();
        else if (what == "readme") text = cli::readme_options();
        else if (what == "help") text = cli::help_text();
        if (!text.empty()) {
            std::fputs(text.c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    std::fputs("usage: pagino_docs man VERSION | bash | zsh | readme | help\n", stderr);
    return 2;
}
