#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "qovra/qovra_mce.h"
#include "qovra/qovra_nn_model.h"
#include "seglib/segmentation/impl/instantiated_model_registry.h"

namespace qovra {

// An engine made from a JSON document whose "instantiated_model" sources name model files by path
// while the files' bytes lie in the host's memory, each optionally encrypted with the library's
// model key. Every instantiated model source of the document is served from the matching buffer;
// instances are cached for the wrapper's life (those for `opencv_dnn` are never shared). Used from
// one thread at a time.
class MCEInMemModelsWrapper {
 public:
  // Bytes of the host's, which must stay valid for the wrapper's life.
  struct InMemoryBytes {
    const void* data = nullptr;
    uint64_t size = 0;
    bool encrypted = false;
  };

  struct InMemoryModels {
    // By model path.
    std::map<std::string, InMemoryBytes> onnx_models;
    // By model path and configuration path: model bytes and configuration bytes.
    std::map<std::pair<std::string, std::string>, std::pair<InMemoryBytes, InMemoryBytes>> tensorflow_models;
    // A path that is in no map is served by the entry of the empty key (or pair of empty keys).
    bool use_default_model = false;
  };

  using InstantiatedModelId = InternalInstantiatedModelRegistry::InstantiatedModelId;

  // Throw std::runtime_error "Unable to create MCEInMemModelsWrapper engine" when the engine
  // cannot be made. `condition` (may be null) is copied.
  MCEInMemModelsWrapper(const char* json_path, InMemoryModels models, const char* models_root_dir,
                        const qovra_mce_segmentation_external_switching_condition* condition);
  MCEInMemModelsWrapper(const char* json_text, std::size_t length, InMemoryModels models, const char* models_root_dir,
                        const qovra_mce_segmentation_external_switching_condition* condition);
  MCEInMemModelsWrapper(const MCEInMemModelsWrapper&) = delete;
  MCEInMemModelsWrapper& operator=(const MCEInMemModelsWrapper&) = delete;
  ~MCEInMemModelsWrapper();

  qovra_frame* NextFrame(const qovra_frame_span& frame, bool& new_mask);
  bool NextFrame(const qovra_frame_span& frame, const qovra_frame_span& ext_in, qovra_frame_span& ext_out,
                 bool& new_mask);
  bool NextFrameAsync(const qovra_frame_span& frame, const qovra_frame_span& ext_in, qovra_frame_span& ext_out,
                      qovra_mce_next_frame_async_callback callback, void* user_data, uint64_t* frame_id);
  void GetAsyncResult(qovra_mce_next_frame_async_result& result);
  void WaitForAsyncResult();
  bool WaitForAsyncResult(int milliseconds);
  bool NextFrameAsyncInProgress();
  bool CurrentModelTraits(qovra_nn_model_traits& traits);
  bool Restart(std::size_t spec_index);
  qovra_mce_engine* GetEngine() { return engine_.get(); }
  const qovra_mce_engine* GetEngine() const { return engine_.get(); }

  // The register-model-instance function of the document's context; `user_data` is the wrapper.
  static qovra_instantiated_nn_model* GetModelFromMemory(const qovra_nn_model_source* source, qovra_ml_engine engine,
                                                         void* user_data);

  // How often the document reading (or a rebuild) asked for a model.
  std::size_t registrations() const { return registrations_; }

 private:
  struct ModelDeleter {
    void operator()(qovra_instantiated_nn_model* model) const noexcept;
  };
  using ModelHandle = std::unique_ptr<qovra_instantiated_nn_model, ModelDeleter>;
  struct EngineDeleter {
    void operator()(qovra_mce_engine* engine) const noexcept;
  };

  qovra_mce_config_source_context MakeContext(const char* models_root_dir,
                                              const qovra_mce_segmentation_external_switching_condition* condition);
  qovra_instantiated_nn_model* Register(const qovra_nn_model_source& source, qovra_ml_engine engine);
  ModelHandle InstantiateOnnx(const char* model_path, qovra_ml_engine engine) const;
  ModelHandle InstantiateTensorflow(const char* model_path, const char* config_path, qovra_ml_engine engine) const;

  InMemoryModels models_;
  std::list<ModelHandle> uncached_;
  std::unordered_map<InstantiatedModelId, ModelHandle, InternalInstantiatedModelRegistry::InstantiatedModelIdHash,
                     InternalInstantiatedModelRegistry::InstantiatedModelIdEqual>
      cache_;
  std::size_t registrations_ = 0;
  std::unique_ptr<qovra_mce_engine, EngineDeleter> engine_;
};

}  // namespace qovra
