#pragma once
#include <cstddef>
#include <vector>

namespace Morvex::Utils {

// A value stack over a growable array with room reserved up front.
template <typename T>
class stack {
public:
    explicit stack(std::size_t reserve) { mItems.reserve(reserve); }
    void push(const T& value) { mItems.push_back(value); }
    // The top value, removed; T() when the stack is empty.
    T pop()
    {
        if (mItems.empty())
            return T();
        T value = mItems.back();
        mItems.pop_back();
        return value;
    }
    bool empty() const { return mItems.empty(); }
    std::size_t size() const { return mItems.size(); }

private:
    std::vector<T> mItems;
};

} // namespace Morvex::Utils
