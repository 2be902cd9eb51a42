/*
 * Links nodes through their own next pointers, so a node can be in only one list at a time; first
 * and last are either both null or both set.
 */
#include "controlcenter/engine/SingleList.h"

#include "framework/text/Char.h"

namespace Morvex::Utils::SingleList {

void List::Add(Node* node)
{
    if (!node)
        return;
    node->SetNext(nullptr);
    if (mLast)
        mLast->SetNext(node);
    else
        mFirst = node;
    mLast = node;
}

void List::Remove(Node* node)
{
    Node* previous = nullptr;
    for (Node* n = mFirst; n; previous = n, n = n->GetNext()) {
        if (n != node)
            continue;
        if (previous)
            previous->SetNext(n->GetNext());
        else
            mFirst = n->GetNext();
        // Removing the tail moves it back, to null for a sole node, so the next Add links
        // correctly.
        if (mLast == n)
            mLast = previous;
        n->SetNext(nullptr);
        return;
    }
}

void List::Purge()
{
    Node* n = mFirst;
    mFirst = mLast = nullptr;
    while (n) {
        // Read before the delete, which destroys the link.
        Node* next = n->GetNext();
        delete n;
        n = next;
    }
}

Node* List::Get(const char* name) const
{
    if (!name)
        return nullptr;
    for (Node* n = mFirst; n; n = n->GetNext())
        if (n->GetName() && Morvex::Char::Equal(n->GetName(), name))
            return n;
    return nullptr;
}

} // namespace Morvex::Utils::SingleList
