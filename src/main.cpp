#include "main.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ascii.h"
#include "fatal.h"
#include "hooks.h"
#include "keyloop.h"
#include "load.h"
#include "progress.h"
#include "screen.h"
#include "signals.h"
#include "trace.h"
#include "way_out.h"

int open_editor(const char* path)
{
    die_when_new_fails();
    way_out_begin();
    signals_install();
    screen_check_terminal();
    trace_flush();
    hook_before_load();
    // The text loads and is split into lines before the screen is set up,
    // with the terminal signals on, so that Ctrl-C ends a load that waits
    // on a silent writer, and so that nothing of the screen reaches the
    // terminal while the progress line may show; the line is gone once the
    // lines are made.
    way_out_set_load_modes();
    if (path[0] != '\0')
        progress_begin(path);
    const text_lines text = load_lines(path, {.counted = progress_counter(), .sized = progress_size});
    progress_end();
    way_out_end_load_modes();

    screen_start();
    keyloop_run(text.lines, text.count);
    way_out_leave();
    return 0;
}

void help()
{
    std::puts("Usage:");
    std::puts("    wux open <path/to/file> // opens the specified file");
    std::puts("    wux rm <path/to/file> // deletes the specified file");
    std::puts("    wux new <path/to/file> // creates a new empty file at the specified path");
    std::puts("    wux mv <path/to/file> <new/path> // moves the specified file to the new path");
    std::puts("    wux cp <path/to/file> <new/path> // copies the specified file to the new path");
    std::puts("    wux len <path/to/file> // returns the length of the specified file");
    std::puts("    wux log // prints a list of all changes made to the file");
}

int main(int argc, char** argv)
{
    if (argc == 1) {
        open_editor("");
    } else if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
        // On a terminal the path shows as outside text does, so that it
        // cannot send the terminal control sequences; to a file or a pipe it
        // goes as it is.
        const std::string shown = shown_on(STDERR_FILENO, argv[2]);
        trace_format("starting editor openiing file %s", shown.c_str());
        open_editor(argv[2]);
    }
    return 0;
}
