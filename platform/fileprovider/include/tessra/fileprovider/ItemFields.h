/*
 * Pairs scoped enums of single-bit values with QFlags set types, so that one typed argument can
 * carry several choices. No enumerator is zero, so a default-constructed set means that nothing is
 * chosen. The operators that join bare enumerators are declared at the end, once the set types
 * exist.
 */
#pragma once

#include <QFlags>

#include <cstdint>

namespace tessra::fileprovider {

// The properties of an item that a change names; bit values as the system
// passes them.
enum class ItemField : std::uint32_t {
    Contents = 1 << 0,
    // A rename combined with a move is Filename | ParentItemIdentifier, 2 | 4 = 6.
    Filename = 1 << 1,
    ParentItemIdentifier = 1 << 2,
    LastUsedDate = 1 << 3,
    TagData = 1 << 4,
    FavoriteRank = 1 << 5,
    CreationDate = 1 << 6,
    ContentModificationDate = 1 << 7,
    FileSystemFlags = 1 << 8,
    ExtendedAttributes = 1 << 9,
    TypeAndCreator = 1 << 10,
};
Q_DECLARE_FLAGS(ItemFields, ItemField)

// What the user may do with an item. Adding sub-items shares the writing
// bit, listing a folder's contents the reading bit.
enum class ItemCapability : std::uint32_t {
    Reading = 1 << 0,
    Writing = 1 << 1,
    Reparenting = 1 << 2,
    Renaming = 1 << 3,
    Trashing = 1 << 4,
    Deleting = 1 << 5,
    // An alias, not a bit of its own: granting or clearing it does the same to Writing, and a
    // switch cannot have cases for both.
    AddingSubItems = Writing,
    ContentEnumerating = Reading,
};
Q_DECLARE_FLAGS(ItemCapabilities, ItemCapability)

enum class FileSystemFlag : std::uint32_t {
    UserExecutable = 1 << 0,
    UserReadable = 1 << 1,
    UserWritable = 1 << 2,
    Hidden = 1 << 3,
    PathExtensionHidden = 1 << 4,
};
Q_DECLARE_FLAGS(FileSystemFlags, FileSystemFlag)

enum class CreateItemOption : std::uint32_t {
    MayAlreadyExist = 1 << 0,
    DeletionConflicted = 1 << 1,
};
Q_DECLARE_FLAGS(CreateItemOptions, CreateItemOption)

enum class ModifyItemOption : std::uint32_t {
    // Equal in value to CreateItemOption::MayAlreadyExist, but the distinct types keep the two
    // sets from being mixed.
    MayAlreadyExist = 1 << 0,
};
Q_DECLARE_FLAGS(ModifyItemOptions, ModifyItemOption)

enum class DeleteItemOption : std::uint32_t {
    Recursive = 1 << 0,
};
Q_DECLARE_FLAGS(DeleteItemOptions, DeleteItemOption)

enum class DisconnectOption : std::uint32_t {
    Temporary = 1 << 0,
};
Q_DECLARE_FLAGS(DisconnectOptions, DisconnectOption)

} // namespace tessra::fileprovider

// Scoped enums have no built-in |, so a new set type needs its line here before two bare
// enumerators can be joined.
Q_DECLARE_OPERATORS_FOR_FLAGS(tessra::fileprovider::ItemFields)
Q_DECLARE_OPERATORS_FOR_FLAGS(tessra::fileprovider::ItemCapabilities)
Q_DECLARE_OPERATORS_FOR_FLAGS(tessra::fileprovider::FileSystemFlags)
Q_DECLARE_OPERATORS_FOR_FLAGS(tessra::fileprovider::CreateItemOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(tessra::fileprovider::ModifyItemOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(tessra::fileprovider::DeleteItemOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(tessra::fileprovider::DisconnectOptions)
