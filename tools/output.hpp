// Where the tool's rows go: standard output, or a file. A file is written under a temporary
// name in its own directory and renamed into place only when everything has succeeded, so a
// run that fails part-way leaves no partial file (and any older file untouched). On standard
// output, what was written before a failure stays.
#pragma once

#include <string>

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

  private:
    void write_text();

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    bool owns_fd_ = false;
    std::string text_;
};

}  // namespace quorvel::tool
