// Strict decoding of records, sequences and maps through the pull reader.
//
// A record is written as a JSON object of its fields, or as a JSON array of its fields in order.
// Presence of a key is one of: required (missing is an error), defaulted (missing gives the
// default) or optional (missing gives nothing); how a null is taken is up to the field's reader. A
// listed key that occurs twice in one object is an error. A key the record does not list is skipped
// or refused, as the caller says: registries add fields to their answers whenever they like, while
// a rule document with a key we do not know was written for some other program and must not be
// half understood.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/reader.hpp"

namespace quillrake::core::json {

enum class Presence : std::uint8_t { Required, Default, Optional };
enum class UnknownFields : std::uint8_t { Skip, Refuse };

struct Field {
  std::string_view key;
  Presence presence;
};

template <std::size_t N>
struct RecordShape {
  std::string_view name;  // as type errors name the record: "struct {name}"
  std::array<Field, N> fields;
};

// "invalid length {count}, expected struct {name} with {fields} element(s)".
std::string invalid_length(std::size_t count, std::string_view name, std::size_t fields);

// Hears nothing of the keys a record skips.
struct IgnoreSkippedKey {
  void operator()(std::string_view) const {}
};

// Reads one record. `read_field(index)` reads the value of field `index`, null rules included.
// `note_skipped(key)` hears each key that is skipped as unknown, before its value is skipped.
template <std::size_t N, class ReadField, class NoteSkipped = IgnoreSkippedKey>
void read_record(Reader& reader, const RecordShape<N>& shape, UnknownFields unknown, ReadField&& read_field,
                 NoteSkipped&& note_skipped = NoteSkipped{}) {
  switch (reader.peek()) {
    case ValueKind::Object: {
      reader.begin_object();
      std::bitset<N> seen;
      bool first = true;
      std::string_view key;
      while (reader.next_key(first, key)) {
        std::size_t index = 0;
        while (index < N && shape.fields[index].key != key) ++index;
        if (index == N) {
          if (unknown == UnknownFields::Refuse)
            reader.fail("unknown field `" + std::string(key) + "`", reader.key_offset());
          note_skipped(key);
          reader.skip_value();
          continue;
        }
        if (seen[index]) reader.fail("duplicate field `" + std::string(key) + "`", reader.key_offset());
        seen[index] = true;
        read_field(index);
      }
      for (std::size_t index = 0; index < N; ++index) {
        if (!seen[index] && shape.fields[index].presence == Presence::Required) {
          reader.fail("missing field `" + std::string(shape.fields[index].key) + "`", reader.close_offset());
        }
      }
      return;
    }
    case ValueKind::Array: {
      reader.begin_array();
      bool first = true;
      bool ended = false;
      std::size_t count = 0;
      for (std::size_t index = 0; index < N; ++index) {
        if (!ended && reader.next_element(first)) {
          read_field(index);
          ++count;
          continue;
        }
        ended = true;
        // Only a defaulted field may be left out of the array form.
        if (shape.fields[index].presence != Presence::Default) {
          reader.fail(invalid_length(count, shape.name, N), reader.close_offset());
        }
      }
      if (!ended && reader.next_element(first)) {
        do {
          reader.skip_value();
          ++count;
        } while (reader.next_element(first));
        reader.fail(invalid_length(count, shape.name, N), reader.close_offset());
      }
      return;
    }
    default:
      reader.invalid_type("struct " + std::string(shape.name));
  }
}

// Reads a JSON array; `read_element()` reads each element in turn.
template <class ReadElement>
void read_sequence(Reader& reader, ReadElement&& read_element) {
  if (reader.peek() != ValueKind::Array) reader.invalid_type("a sequence");
  reader.begin_array();
  bool first = true;
  while (reader.next_element(first)) read_element();
}

// Reads a JSON object member by member, in document order; `read_member(key)` reads the value of
// each. A key written twice comes twice. The key is a copy: the reader reuses its buffer for the
// value.
template <class ReadMember>
void read_map(Reader& reader, ReadMember&& read_member) {
  if (reader.peek() != ValueKind::Object) reader.invalid_type("a map");
  reader.begin_object();
  bool first = true;
  std::string_view key;
  while (reader.next_key(first, key)) read_member(std::string(key));
}

}  // namespace quillrake::core::json
