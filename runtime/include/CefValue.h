#pragma once

// Runtime values: a variant (CefValue), binary blobs, lists and dictionaries.
//
// Rules, alike for every container:
// - A read of a missing entry, or with the accessor of another type, gives that type's empty
//   value (false, 0, 0.0, empty text, null reference); GetValue of a missing entry gives an
//   invalid value (VTYPE_INVALID), never a null reference.
// - Setting a list index past the end grows the list, filling the gap with null entries.
// - Setting a value stores a deep copy of it; a container read back (GetList, GetDictionary,
//   GetValue) is the stored one, so changes made through it show in its parent.
// - Dictionaries keep their keys in insertion order; replacing a key keeps its place.
// - 32-bit integers and doubles are distinct types: GetInt of a double is 0 and GetDouble of
//   an integer is 0.0.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/include/CefBase.h"
#include "runtime/include/CefString.h"

enum cef_value_type_t {
  VTYPE_INVALID = 0,
  VTYPE_NULL = 1,
  VTYPE_BOOL = 2,
  VTYPE_INT = 3,
  VTYPE_DOUBLE = 4,
  VTYPE_STRING = 5,
  VTYPE_BINARY = 6,
  VTYPE_DICTIONARY = 7,
  VTYPE_LIST = 8,
};
using CefValueType = cef_value_type_t;

class CefBinaryValue;
class CefDictionaryValue;
class CefListValue;

class CefValue : public virtual CefBaseRefCounted {
 public:
  // A new value of type null.
  static CefRefPtr<CefValue> Create();

  virtual bool IsValid() = 0;
  // Whether both references name the same stored value.
  virtual bool IsSame(CefRefPtr<CefValue> that) = 0;
  // Deep equality; values of different types are never equal.
  virtual bool IsEqual(CefRefPtr<CefValue> that) = 0;
  virtual CefRefPtr<CefValue> Copy() = 0;

  virtual CefValueType GetType() = 0;
  virtual bool GetBool() = 0;
  virtual int GetInt() = 0;
  virtual double GetDouble() = 0;
  virtual CefString GetString() = 0;
  virtual CefRefPtr<CefBinaryValue> GetBinary() = 0;
  virtual CefRefPtr<CefDictionaryValue> GetDictionary() = 0;
  virtual CefRefPtr<CefListValue> GetList() = 0;

  virtual bool SetNull() = 0;
  virtual bool SetBool(bool value) = 0;
  virtual bool SetInt(int value) = 0;
  virtual bool SetDouble(double value) = 0;
  virtual bool SetString(const CefString& value) = 0;
  virtual bool SetBinary(CefRefPtr<CefBinaryValue> value) = 0;
  virtual bool SetDictionary(CefRefPtr<CefDictionaryValue> value) = 0;
  virtual bool SetList(CefRefPtr<CefListValue> value) = 0;
};

class CefBinaryValue : public virtual CefBaseRefCounted {
 public:
  // Copies size bytes from data (null data gives an empty value).
  static CefRefPtr<CefBinaryValue> Create(const void* data, std::size_t size);

  virtual bool IsValid() = 0;
  virtual bool IsSame(CefRefPtr<CefBinaryValue> that) = 0;
  virtual bool IsEqual(CefRefPtr<CefBinaryValue> that) = 0;
  virtual CefRefPtr<CefBinaryValue> Copy() = 0;
  virtual const void* GetRawData() = 0;
  virtual std::size_t GetSize() = 0;
  // Copies up to buffer_size bytes starting at data_offset; returns how many were copied.
  virtual std::size_t GetData(void* buffer, std::size_t buffer_size, std::size_t data_offset) = 0;
};

class CefListValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  virtual bool IsValid() = 0;
  virtual bool IsOwned() = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsSame(CefRefPtr<CefListValue> that) = 0;
  virtual bool IsEqual(CefRefPtr<CefListValue> that) = 0;
  virtual CefRefPtr<CefListValue> Copy() = 0;

  // Grows with null entries or cuts the list to size entries.
  virtual bool SetSize(std::size_t size) = 0;
  virtual std::size_t GetSize() = 0;
  virtual bool Clear() = 0;
  virtual bool Remove(std::size_t index) = 0;

  virtual CefValueType GetType(std::size_t index) = 0;
  virtual CefRefPtr<CefValue> GetValue(std::size_t index) = 0;
  virtual bool GetBool(std::size_t index) = 0;
  virtual int GetInt(std::size_t index) = 0;
  virtual double GetDouble(std::size_t index) = 0;
  virtual CefString GetString(std::size_t index) = 0;
  virtual CefRefPtr<CefBinaryValue> GetBinary(std::size_t index) = 0;
  virtual CefRefPtr<CefDictionaryValue> GetDictionary(std::size_t index) = 0;
  virtual CefRefPtr<CefListValue> GetList(std::size_t index) = 0;

  virtual bool SetValue(std::size_t index, CefRefPtr<CefValue> value) = 0;
  virtual bool SetNull(std::size_t index) = 0;
  virtual bool SetBool(std::size_t index, bool value) = 0;
  virtual bool SetInt(std::size_t index, int value) = 0;
  virtual bool SetDouble(std::size_t index, double value) = 0;
  virtual bool SetString(std::size_t index, const CefString& value) = 0;
  virtual bool SetBinary(std::size_t index, CefRefPtr<CefBinaryValue> value) = 0;
  virtual bool SetDictionary(std::size_t index, CefRefPtr<CefDictionaryValue> value) = 0;
  virtual bool SetList(std::size_t index, CefRefPtr<CefListValue> value) = 0;
};

class CefDictionaryValue : public virtual CefBaseRefCounted {
 public:
  using KeyList = std::vector<CefString>;

  static CefRefPtr<CefDictionaryValue> Create();

  virtual bool IsValid() = 0;
  virtual bool IsOwned() = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsSame(CefRefPtr<CefDictionaryValue> that) = 0;
  // Deep equality of keys and values; the order of the keys does not matter.
  virtual bool IsEqual(CefRefPtr<CefDictionaryValue> that) = 0;
  // A deep copy; with exclude_empty_children, empty lists and dictionaries are left out.
  virtual CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children = false) = 0;

  virtual std::size_t GetSize() = 0;
  virtual bool Clear() = 0;
  virtual bool HasKey(const CefString& key) = 0;
  // The keys in insertion order.
  virtual bool GetKeys(KeyList& keys) = 0;
  virtual bool Remove(const CefString& key) = 0;

  virtual CefValueType GetType(const CefString& key) = 0;
  virtual CefRefPtr<CefValue> GetValue(const CefString& key) = 0;
  virtual bool GetBool(const CefString& key) = 0;
  virtual int GetInt(const CefString& key) = 0;
  virtual double GetDouble(const CefString& key) = 0;
  virtual CefString GetString(const CefString& key) = 0;
  virtual CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) = 0;
  virtual CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) = 0;
  virtual CefRefPtr<CefListValue> GetList(const CefString& key) = 0;

  virtual bool SetValue(const CefString& key, CefRefPtr<CefValue> value) = 0;
  virtual bool SetNull(const CefString& key) = 0;
  virtual bool SetBool(const CefString& key, bool value) = 0;
  virtual bool SetInt(const CefString& key, int value) = 0;
  virtual bool SetDouble(const CefString& key, double value) = 0;
  virtual bool SetString(const CefString& key, const CefString& value) = 0;
  virtual bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) = 0;
  virtual bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) = 0;
  virtual bool SetList(const CefString& key, CefRefPtr<CefListValue> value) = 0;
};
