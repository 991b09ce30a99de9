// Where the tool's rows (and pictures) go: standard output, or files. A file is written under a
// temporary name in the directory of the file it replaces, .NAME.quorvel-tmp-PID-XXXXXX, and
// renamed into place only when everything has succeeded, so a run that fails part-way leaves
// no partial file (and any older file untouched). On standard output, what was written before
// a failure stays.
//
// What the replaced file was is kept: its mode, and its owner and group where the user may give
// them (a group that cannot be kept takes the group's permissions with it, so that another
// group is not let read it). A symbolic link is written through: its final target is replaced
// and the link stays. A file of several hard links is replaced by a new file under the name
// given; its other names keep the old contents (writing in place would not be atomic). What is
// not a regular file (/dev/null, a named pipe) is written in place.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvel::tool {

class output {
  public:
    // "-" is standard output.
    explicit output(const std::string& path);
    ~output();  // removes the temporary file of a run that did not finish
    output(const output&) = delete;
    output& operator=(const output&) = delete;

    // The text not yet written; append to it.
    std::string& text() { return text_; }
    // Writes the text once it holds a block or more: rows go out while a long input streams.
    void write_if_full();
    // Writes the rest and puts the file in place.
    void finish();

    // The two halves of finish(), for outputs put in place together: write the rest and sync
    // it; then rename it into place.
    void complete();
    void put_in_place();

    // The file the output replaces (a symbolic link resolved); "" for standard output.
    const std::string& target() const { return target_; }

  private:
    void write_text();

    std::string path_;     // as given, for messages
    std::string target_;   // the file replaced
    std::string temporary_;
    int fd_ = -1;
    bool owns_fd_ = false;
    std::string text_;
};

// The outputs of one run, put in place together: every file is written whole under its
// temporary name first, and only when all of them are written are they renamed, one after
// the other. A failure before that leaves every old file as it was.
class output_group {
  public:
    // The run's rows: "-" for standard output.
    explicit output_group(const std::string& rows);

    output& rows() { return *outputs_.front(); }
    // Another file of the run (an SVG picture, say); an input_error when it is a file the
    // group writes already.
    output& add(const std::string& path);
    // Writes and syncs every output, then puts each in place.
    void finish();

  private:
    std::vector<std::unique_ptr<output>> outputs_;
};

}  // namespace quorvel::tool
