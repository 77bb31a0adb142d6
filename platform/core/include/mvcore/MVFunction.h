// MVFunction, MVMethodVoid0Arg: a call handed to another thread.
#ifndef MVCORE_MVFUNCTION_H
#define MVCORE_MVFUNCTION_H

// Something to run, typically on a thread of its own (see MVThread).
class MVFunction {
 public:
  virtual ~MVFunction() = default;
  virtual void Run() = 0;
};

// Calls one member function without arguments on one object. The object is
// not owned: it must outlive every Run.
template <class T>
class MVMethodVoid0Arg : public MVFunction {
 public:
  using Method = void (T::*)();

  MVMethodVoid0Arg(T* prmObjectP, Method prmMethodP)
      : methodP_(prmMethodP), objectP_(prmObjectP) {}

  void Run() override { (objectP_->*methodP_)(); }

 private:
  Method methodP_;
  T* objectP_;
};

#endif  // MVCORE_MVFUNCTION_H
