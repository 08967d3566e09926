#ifndef ZEMBREL_UTIL_KLIST_H
#define ZEMBREL_UTIL_KLIST_H

#include <functional>
#include <utility>

#include "util/log.h"
#include "util/types.h"

template <typename T> class KList;

// A node lives inside (or is owned by) the object it carries; lists never allocate or free nodes.
template <typename T> class KListNode {
public:
    explicit KListNode(T data) : data(std::move(data)) {}
    KListNode(const KListNode&) = delete;
    KListNode& operator=(const KListNode&) = delete;
    // A node that dies while linked would leave its neighbours pointing at freed memory.
    ~KListNode() { remove(); }

    // Unlinks the node from its list; a node in no list is left alone.
    void remove() {
        if (!list) {
            return;
        }
        if (prev) {
            prev->next = next;
        } else {
            list->first = next;
        }
        if (next) {
            next->prev = prev;
        } else {
            list->last = prev;
        }
        list->count--;
        prev = nullptr;
        next = nullptr;
        list = nullptr;
    }

    T data;
    KListNode* prev = nullptr;
    KListNode* next = nullptr;
    KList<T>* list = nullptr;
};

// Intrusive doubly linked list. Not thread-safe: its holder's lock guards it.
template <typename T> class KList {
public:
    KList() = default;
    KList(const KList&) = delete;
    KList& operator=(const KList&) = delete;

    ~KList() {
        KListNode<T>* node = first;
        while (node) {
            KListNode<T>* next = node->next;
            node->next = nullptr;
            node->prev = nullptr;
            node->list = nullptr;
            node = next;
        }
    }

    void addToBack(KListNode<T>* node) {
        if (node->list && node->list != this) {
            kpanic("Node already in list");
        }
        if (node->list == this) {
            // Linking it again would corrupt the list; it stays where it is.
            kwarn("Node already in list");
            return;
        }
        node->prev = last;
        node->next = nullptr;
        if (last) {
            last->next = node;
        } else {
            first = node;
        }
        last = node;
        node->list = this;
        count++;
    }

    // The next node is read before each call, so f may unlink the node it is given.
    void for_each(const std::function<void(KListNode<T>*)>& f) {
        KListNode<T>* node = first;
        while (node) {
            KListNode<T>* next = node->next;
            f(node);
            node = next;
        }
    }

    bool isEmpty() const { return first == nullptr; }
    S32 size() const { return count; }

    KListNode<T>* first = nullptr;
    KListNode<T>* last = nullptr;
    S32 count = 0;
};

#endif
