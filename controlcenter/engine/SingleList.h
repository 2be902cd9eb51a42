#pragma once
// A singly linked list of named nodes in insertion order. Names are
// references to texts owned elsewhere (the engine's name pool). A list does
// not delete its nodes unless Purge is called.

namespace Morvex::Utils::SingleList {

class Node {
public:
    Node() = default;
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    void SetNameRef(const char* name) { mName = name; }
    const char* GetName() const { return mName; }
    Node* GetNext() const { return mNext; }
    void SetNext(Node* next) { mNext = next; }

private:
    const char* mName = nullptr;
    Node* mNext = nullptr;
};

class List {
public:
    List() = default;
    virtual ~List() = default;
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    void Add(Node* node);
    void Remove(Node* node);
    // Removes and deletes every node, from the first.
    void Purge();
    // The first node named name (exact comparison); unnamed nodes never match.
    Node* Get(const char* name) const;
    Node* GetFirst() const { return mFirst; }

private:
    Node* mFirst = nullptr;
    Node* mLast = nullptr;
};

} // namespace Morvex::Utils::SingleList
