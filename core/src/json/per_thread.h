#pragma once
// An object of each thread's own, made on its first use and freed as the
// thread ends. A thread_local with a destructor will not do on threads that
// start while memory is short: glibc ends the whole process when it cannot
// note the destructor. Here making the object throws std::bad_alloc instead,
// which a command already answers as "out of memory".
#include <pthread.h>

#include <new>

namespace tavrik::json {

// `Tag` keeps apart two users of the same type.
template <class Tag, class T>
class PerThread {
 public:
  static T& get() {
    if (mine_) return *mine_;
    static const Key k;
    T* made = new T();
    if (pthread_setspecific(k.key, made) != 0) {
      delete made;
      throw std::bad_alloc();
    }
    mine_ = made;
    return *made;
  }
  // This thread's object, or null before it was made.
  static T* made() { return mine_; }

 private:
  struct Key {
    pthread_key_t key{};
    Key() {
      auto free_mine = [](void* p) {
        mine_ = nullptr;  // runs on the thread that ends
        delete static_cast<T*>(p);
      };
      if (pthread_key_create(&key, free_mine) != 0) throw std::bad_alloc();
    }
  };
  static inline thread_local T* mine_ = nullptr;
};

}  // namespace tavrik::json
