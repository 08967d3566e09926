#ifndef ZEMBREL_UTIL_NEVERDESTROYED_H
#define ZEMBREL_UTIL_NEVERDESTROYED_H

// A static object that static destructors leave alone: for state that threads still running
// at exit may touch.
template <typename T>
class NeverDestroyed {
public:
    NeverDestroyed() : value() {}
    ~NeverDestroyed() {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return value; }

private:
    union {
        T value;
    };
};

#endif
