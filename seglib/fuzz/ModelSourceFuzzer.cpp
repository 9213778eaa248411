// Model sources from a hostile caller, hashed, compared and instantiated: in-memory ONNX and
// TensorFlow bytes from the input, files (written from the input) inside a temporary folder only,
// CoreML files with any configuration, instantiated sources over the handles made here, unknown
// kinds and engines, and null pointers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "qovra/qovra_segmentation.h"
#include "seglib/fuzz/FuzzSupport.h"

namespace {

using qovra_fuzz::ByteReader;

// A folder of this process's own, made at the first input and removed at exit. Its name is never
// freed: the exit handler may run after the static objects are gone.
const std::string& Folder() {
  static const std::string* const folder = [] {
    const char* base = std::getenv("TMPDIR");
    auto* path = new std::string(std::string(base && *base ? base : "/tmp") + "/qovra-fuzz-XXXXXX");
    if (!mkdtemp(path->data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return path;
  }();
  return *folder;
}

// Texts, bytes and handles that the sources of one input point to.
struct Store {
  std::deque<std::string> texts;
  std::deque<std::vector<uint8_t>> buffers;
  std::vector<qovra_instantiated_nn_model*> models;

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    for (qovra_instantiated_nn_model* model : models) qovra_destroy_nn_model(model);
  }

  // A path inside the folder: a file written from the input, one that is missing, the folder itself
  // or an encrypted model's name; sometimes null.
  const char* Path(ByteReader& reader) {
    static const char* const kNames[] = {"a.onnx", "b.onnx", "c.pb", "missing.onnx", "", "d.onnx.aes", "e.mlmodel"};
    const uint32_t choice = reader.Below(8);
    if (choice == 7) return nullptr;
    texts.push_back(Folder() + "/" + kNames[choice]);
    if (choice != 3 && choice != 4 && reader.Bool()) {
      std::ofstream out(texts.back(), std::ios::binary | std::ios::trunc);
      const std::vector<uint8_t> bytes = reader.Bytes(reader.Below(2048));
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return texts.back().c_str();
  }

  // Bytes of the input with their true size, or a null buffer with any size.
  std::pair<const void*, uint64_t> Bytes(ByteReader& reader) {
    if (reader.Below(8) == 0) return {nullptr, reader.Take<uint32_t>()};
    buffers.push_back(reader.Bytes(reader.Below(4096)));
    return {buffers.back().data(), buffers.back().size()};
  }

  qovra_nn_model_source Source(ByteReader& reader) {
    qovra_nn_model_source source{};
    switch (reader.Below(8)) {
      case 0:
        qovra_configure_onnx_file_model_source(Path(reader), &source);
        break;
      case 1: {
        const auto [data, size] = Bytes(reader);
        qovra_configure_onnx_in_memory_model_source(data, size, &source);
        break;
      }
      case 2: {
        const char* model = Path(reader);
        qovra_configure_tensorflow_file_model_source(model, Path(reader), &source);
        break;
      }
      case 3: {
        const auto [model, model_size] = Bytes(reader);
        const auto [config, config_size] = Bytes(reader);
        qovra_configure_tensorflow_in_memory_model_source(model, model_size, config, config_size, &source);
        break;
      }
      case 4: {
        qovra_coreml_model_config config{};
        config.compute_units = static_cast<qovra_coreml_model_compute_units>(reader.Below(4));
        config.allow_low_precision_accumulation_on_gpu = reader.Bool();
        qovra_configure_coreml_file_model_source(Path(reader), reader.Bool() ? &config : nullptr, &source);
        break;
      }
      case 5:
        qovra_configure_instantiated_model_source(
            models.empty() || reader.Below(4) == 0 ? nullptr : models[reader.Below(models.size())], &source);
        break;
      case 6:
        // A kind the type holds but names not, with whatever words follow.
        source.type = static_cast<qovra_nn_model_source_type>(6 + reader.Below(2));
        source.words[2] = reader.Take<uint64_t>();
        break;
      default:
        break;
    }
    return source;
  }
};

qovra_ml_engine Engine(ByteReader& reader) { return static_cast<qovra_ml_engine>(reader.Below(4)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  qovra_fuzz::DropLibraryLog();
  ByteReader reader(data, size);
  Store store;
  for (int round = 0; round < 4 && reader.remaining() > 0; ++round) {
    const qovra_nn_model_source a = store.Source(reader);
    const qovra_nn_model_source b = reader.Bool() ? a : store.Source(reader);
    const qovra_ml_engine a_engine = Engine(reader);
    const qovra_ml_engine b_engine = reader.Bool() ? a_engine : Engine(reader);
    qovra_compute_nn_model_source_hash(reader.Below(16) == 0 ? nullptr : &a, a_engine);
    qovra_compare_nn_model_sources(&a, a_engine, reader.Below(16) == 0 ? nullptr : &b, b_engine);
    qovra_instantiated_nn_model* model = nullptr;
    if (qovra_create_nn_model(reader.Below(32) == 0 ? nullptr : &a, a_engine,
                              reader.Below(32) == 0 ? nullptr : &model) == 0 &&
        model) {
      store.models.push_back(model);
    }
  }
  return 0;
}
