// Linked lists of untyped pointers with one iteration cursor per list.
#include "ks_list.h"

#include <cstring>

#include "ks_error.h"
#include "ks_mem.h"

namespace {

const char *const ks_list_messages[] = {
    "Could not malloc list",
    "Could not free list",
    "Could not remove from list",
    "Passed NULL list pointer to list function",
};

i32 ks_list_index = 0;
const u32 *ks_list_report = nullptr;
i32 ks_list_lists = 0;

void ks_list_raise(i32 code) { ks_error_raise(ks_list_index, code, ks_list_report); }

// Headers and nodes are untracked blocks of the memory manager, because its
// tracking list is built of them. The whole sequence runs under the manager's
// lock so that an allocation of another thread never sees the untracked size.
void *ks_list_block_get(u32 size) {
  ks_mem_lock();
  ks_mem_untracked_size = size;
  void *block = ks_mem_malloc(size);
  ks_mem_untracked_size = 0;
  ks_mem_unlock();
  return block;
}

void ks_list_block_put(void *block, u32 size) {
  ks_mem_lock();
  ks_mem_untracked_size = size;
  ks_mem_free(block);
  ks_mem_untracked_size = 0;
  ks_mem_unlock();
}

KS_LIST_NODE *ks_list_node_new(void *data) {
  KS_LIST_NODE *node = static_cast<KS_LIST_NODE *>(ks_list_block_get(sizeof(KS_LIST_NODE)));
  if (node == nullptr) return nullptr;
  node->owns = 0;
  node->data = data;
  node->next = nullptr;
  node->prev = nullptr;
  return node;
}

// Takes a node out of its list without freeing it. The cursor, when it stood
// on the node, moves on to the one after it.
void ks_list_unlink(KS_LIST *list, KS_LIST_NODE *node) {
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    list->head = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else
    list->tail = node->prev;
  if (list->cursor == node) list->cursor = node->next;
  node->next = nullptr;
  node->prev = nullptr;
  list->count--;
}

void ks_list_link_tail(KS_LIST *list, KS_LIST_NODE *node) {
  node->next = nullptr;
  node->prev = list->tail;
  if (list->tail != nullptr)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  list->count++;
}

}  // namespace

int ks_list_init(u32 *report) {
  ks_list_report = report;
  ks_list_index = ks_error_register("Linked List", ks_list_messages);
  ks_list_lists = 0;
  return 1;
}

int ks_list_deinit(void) { return 1; }

int ks_list_create(KS_LIST **list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  KS_LIST *header = static_cast<KS_LIST *>(ks_list_block_get(sizeof(KS_LIST)));
  if (header == nullptr) {
    *list = nullptr;
    ks_list_raise(0);
    return 0;
  }
  memset(header, 0, sizeof(*header));
  *list = header;
  ks_list_lists++;
  return 1;
}

int ks_list_destroy(KS_LIST *list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  ks_list_clear(list);
  ks_list_block_put(list, sizeof(KS_LIST));
  ks_list_lists--;
  return 1;
}

int ks_list_append(KS_LIST *list, void *data) {
  if (list == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  KS_LIST_NODE *node = ks_list_node_new(data);
  if (node == nullptr) return 0;
  ks_list_link_tail(list, node);
  return 1;
}

int ks_list_push_front(KS_LIST *list, void *data) {
  if (list == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  KS_LIST_NODE *node = ks_list_node_new(data);
  if (node == nullptr) return 0;
  node->next = list->head;
  if (list->head != nullptr)
    list->head->prev = node;
  else
    list->tail = node;
  list->head = node;
  list->count++;
  return 1;
}

int ks_list_remove(KS_LIST *list, void *data) {
  if (list == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  for (KS_LIST_NODE *node = list->head; node != nullptr; node = node->next) {
    if (node->data == data) {
      ks_list_unlink(list, node);
      ks_list_block_put(node, sizeof(KS_LIST_NODE));
      return 1;
    }
  }
  ks_list_raise(2);
  return 0;
}

void *ks_list_pop_front(KS_LIST *list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return nullptr;
  }
  KS_LIST_NODE *node = list->head;
  if (node == nullptr) return nullptr;
  void *data = node->data;
  ks_list_unlink(list, node);
  ks_list_block_put(node, sizeof(KS_LIST_NODE));
  return data;
}

void *ks_list_pop_tail(KS_LIST *list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return nullptr;
  }
  KS_LIST_NODE *node = list->tail;
  if (node == nullptr) return nullptr;
  void *data = node->data;
  ks_list_unlink(list, node);
  ks_list_block_put(node, sizeof(KS_LIST_NODE));
  return data;
}

void *ks_list_head_get(KS_LIST *list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return nullptr;
  }
  return list->head ? list->head->data : nullptr;
}

void *ks_list_tail_get(KS_LIST *list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return nullptr;
  }
  return list->tail ? list->tail->data : nullptr;
}

i32 ks_list_count(KS_LIST *list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return -1;
  }
  return static_cast<i32>(list->count);
}

int ks_list_clear(KS_LIST *list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  KS_LIST_NODE *node = list->head;
  // The list is empty before any data is freed: the memory manager's own
  // release may look at lists again.
  list->head = nullptr;
  list->tail = nullptr;
  list->cursor = nullptr;
  list->count = 0;
  while (node != nullptr) {
    KS_LIST_NODE *next = node->next;
    void *data = node->data;
    u32 owns = node->owns;
    ks_list_block_put(node, sizeof(KS_LIST_NODE));
    if (owns) ks_mem_free(data);
    node = next;
  }
  return 1;
}

int ks_list_owns_set(KS_LIST *list, u32 owns) {
  if (list == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  for (KS_LIST_NODE *node = list->head; node != nullptr; node = node->next) node->owns = owns;
  return 1;
}

int ks_list_copy(KS_LIST *source, KS_LIST *destination) {
  if (source == nullptr || destination == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  // A list copied onto itself is already its own copy; clearing it first
  // would lose its pointers (and free the data its nodes own).
  if (source == destination) return 1;
  ks_list_clear(destination);
  for (KS_LIST_NODE *node = source->head; node != nullptr; node = node->next)
    if (!ks_list_append(destination, node->data)) return 0;
  return 1;
}

int ks_list_reverse(KS_LIST *list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  // Taking the nodes from the tail one by one and appending them gives the
  // reversed list; an entry without data is dropped, and the nodes own
  // nothing afterwards. Relinking the nodes themselves needs no memory, so a
  // reversal cannot fail half-way.
  KS_LIST_NODE *node = list->tail;
  list->head = nullptr;
  list->tail = nullptr;
  list->cursor = nullptr;
  list->count = 0;
  while (node != nullptr) {
    KS_LIST_NODE *prev = node->prev;
    if (node->data == nullptr) {
      ks_list_block_put(node, sizeof(KS_LIST_NODE));
    } else {
      node->owns = 0;
      ks_list_link_tail(list, node);
    }
    node = prev;
  }
  return 1;
}

int ks_list_check(KS_LIST *list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  return 1;
}

void ks_list_rewind(KS_LIST *list) {
  if (list != nullptr) list->cursor = list->head;
}

int ks_list_has_more(KS_LIST *list) { return list != nullptr && list->cursor != nullptr; }

void *ks_list_next(KS_LIST *list) {
  if (list == nullptr || list->cursor == nullptr) return nullptr;
  KS_LIST_NODE *node = list->cursor;
  list->cursor = node->next;
  return node->data;
}

KS_LIST_NODE *ks_list_tail_node(KS_LIST *list) {
  if (list == nullptr) {
    ks_list_raise(3);
    return nullptr;
  }
  return list->tail;
}

int ks_list_node_remove(KS_LIST *list, KS_LIST_NODE *node) {
  if (list == nullptr) {
    ks_list_raise(3);
    return 0;
  }
  if (node == nullptr) {
    ks_list_raise(2);
    return 0;
  }
  ks_list_unlink(list, node);
  ks_list_block_put(node, sizeof(KS_LIST_NODE));
  return 1;
}

i32 ks_list_lists_get(void) { return ks_list_lists; }
