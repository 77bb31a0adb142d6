// MVBaseFactory: maintenance of the core memory module's pools.
//
// Allocation goes through the standard operator new and delete: size 0
// gives a unique pointer, and exhaustion throws std::bad_alloc, which the
// component borders catch and report. There are no pools of our own, so
// there is nothing to give back.
#ifndef MVMEMORY_MVMEMORY_H
#define MVMEMORY_MVMEMORY_H

class MVBaseFactory {
 public:
  // Gives pooled memory back to the system; nothing is relied on.
  static void CompressAllFactories() {}
};

#endif  // MVMEMORY_MVMEMORY_H
