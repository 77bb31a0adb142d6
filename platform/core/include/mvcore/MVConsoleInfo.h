// MVConsoleInfo: the console window of the process. A process here writes
// to the terminal it was started from, so opening and closing only record
// the state.
#ifndef MVCORE_MVCONSOLEINFO_H
#define MVCORE_MVCONSOLEINFO_H

class MVConsoleInfo {
 public:
  MVConsoleInfo() = default;
  ~MVConsoleInfo() { Close(); }
  MVConsoleInfo(const MVConsoleInfo&) = delete;
  MVConsoleInfo& operator=(const MVConsoleInfo&) = delete;

  bool Open(const char* /*prmTitle*/ = nullptr) {
    open_ = true;
    return true;
  }
  void Close() { open_ = false; }
  bool IsOpen() const { return open_; }

 private:
  bool open_ = false;
};

#endif  // MVCORE_MVCONSOLEINFO_H
