#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "seglib/segmentation/impl/nn_model.h"

namespace qovra {

// An ONNX model for ONNX Runtime: the complete model file's bytes, wiped when the model ends.
class OnnxRtModel final : public NNModel {
 public:
  explicit OnnxRtModel(std::vector<uint8_t> bytes);
  ~OnnxRtModel() override;
  OnnxRtModel(const OnnxRtModel&) = delete;
  OnnxRtModel& operator=(const OnnxRtModel&) = delete;

  std::shared_ptr<const NNModelInfo> GetModelInfo() const override { return nullptr; }

  const std::vector<uint8_t>& GetModelData() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads the file; a file whose extension is exactly ".aes" is decrypted with the library's model
// key and IV first. Throws std::runtime_error "Unable to read OnnxRtModel from file <path>" when a
// plain file cannot be read, and the decryption's errors for an encrypted one.
std::shared_ptr<OnnxRtModel> CreateOnnxRtModelFromONNXFile(const boost::filesystem::path& model_path);

// A copy of the bytes.
std::shared_ptr<OnnxRtModel> CreateOnnxRtModelFromONNXInMemoryBuffer(const void* data, size_t size);

}  // namespace qovra
