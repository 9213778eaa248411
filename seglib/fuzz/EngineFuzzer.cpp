// Engines driven by a hostile caller that keeps the interface's contract: one document per engine
// mode over segmenters that need no model (fake, green screen, a caller's external function), then
// frames of any geometry the caller may pass (sizes, strides, channels, depths, colour spaces, null
// data), restarts, asynchronous frames, the green-screen accessors, and external score spans of any
// shape. Every buffer is as large as its span says; a span's geometry stays as its first call gave
// it until a restart, as the contract asks.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qovra/qovra_segmentation.h"
#include "seglib/fuzz/FuzzSupport.h"

namespace {

using qovra_fuzz::ByteReader;

constexpr const char* kColorSpaces[] = {"GRAY", "RGB", "BGR", "RGBA", "BGRA", "YCrCb", "YUV422", "YUV420", "NV12"};
constexpr const char* kModes[] = {"combined", "nn_only", "decide_at_runtime", "deduce", "fake"};
constexpr uint64_t kMaxBytes = 1 << 20;

uint64_t ChannelBytes(uint32_t depth) {
  static constexpr uint64_t kBytes[] = {1, 1, 2, 2, 4, 4, 8};
  return depth < 7 ? kBytes[depth] : 2;
}

// The score spans the external segmenter reports, read from bytes of their own: the segmenter may
// run on an engine thread while the caller's operations read the input.
class ExternalScript {
 public:
  explicit ExternalScript(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)), reader_(bytes_.data(), bytes_.size()) {}

  int32_t Segment(const qovra_frame* frame, qovra_external_segmentation_result_callback callback, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The frame handed over must be readable whole.
    if (frame && frame->data) {
      const auto* pixels = static_cast<const uint8_t*>(frame->data);
      uint64_t sum = 0;
      for (uint64_t i = 0; i < frame->size; ++i) sum += pixels[i];
      sink_ += sum;
    }
    const uint32_t reports = reader_.Below(3);
    for (uint32_t r = 0; r < reports; ++r) Report(frame, callback, context);
    return reader_.Below(8) == 7 ? 1 : 0;
  }

 private:
  void Report(const qovra_frame* frame, qovra_external_segmentation_result_callback callback, void* context) {
    const uint32_t shape = reader_.Below(4);
    int32_t ndims = static_cast<int32_t>(reader_.Below(6));
    std::vector<int32_t> sizes;
    if (shape < 2 && frame) {
      // The frame's own size, as a caller would answer: rows, columns (and planes in front).
      ndims = 2 + static_cast<int32_t>(shape);
      if (shape == 1) sizes.push_back(static_cast<int32_t>(1 + reader_.Below(3)));
      sizes.push_back(static_cast<int32_t>(frame->height));
      sizes.push_back(static_cast<int32_t>(frame->width));
    } else {
      for (int32_t d = 0; d < ndims; ++d) sizes.push_back(static_cast<int32_t>(reader_.Below(70)) - 2);
    }
    const uint32_t depth = reader_.Below(8);
    const uint64_t element = ChannelBytes(depth);
    // Steps for every dimension but the last, or none (packed).
    std::vector<uint64_t> steps;
    const bool with_steps = reader_.Bool() && ndims > 1;
    uint64_t extent = element;
    bool positive = true;
    for (int32_t d = 0; d < ndims; ++d) positive = positive && sizes[d] > 0;
    if (positive) {
      uint64_t packed = element;
      std::vector<uint64_t> packed_steps(ndims, element);
      for (int32_t d = ndims - 1; d >= 0; --d) {
        packed_steps[d] = packed;
        packed *= static_cast<uint64_t>(sizes[d]);
      }
      for (int32_t d = 0; d + 1 < ndims; ++d) {
        uint64_t step = packed_steps[d];
        if (with_steps) step = reader_.Below(3) == 0 ? reader_.Below(4096) : step + element * reader_.Below(4);
        steps.push_back(step);
        extent += (static_cast<uint64_t>(sizes[d]) - 1) * step;
      }
      if (ndims > 0) extent += (static_cast<uint64_t>(sizes[ndims - 1]) - 1) * element;
    } else if (with_steps) {
      for (int32_t d = 0; d + 1 < ndims; ++d) steps.push_back(reader_.Below(4096));
    }
    if (extent > kMaxBytes) return;
    std::vector<uint8_t> data(static_cast<std::size_t>(extent));
    for (auto& byte : data) byte = reader_.Byte();
    qovra_ndarray_span span{};
    const uint32_t nulls = reader_.Below(16);
    span.data = nulls == 0 ? nullptr : data.data();
    span.ndims = ndims;
    span.sizes = nulls == 1 ? nullptr : sizes.data();
    span.steps = steps.empty() ? nullptr : steps.data();
    span.depth = static_cast<qovra_depth_type>(depth);
    callback(nulls == 2 ? nullptr : &span, context);
  }

  std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  ByteReader reader_;
  uint64_t sink_ = 0;
};

int32_t External(const qovra_frame* frame, void* user_data, qovra_external_segmentation_result_callback callback,
                 void* context) {
  return static_cast<ExternalScript*>(user_data)->Segment(frame, callback, context);
}

// One argument of the frame calls: a geometry chosen at its first use after creation or restart,
// and a fresh buffer of that geometry for every call.
struct SpanSlot {
  bool bound = false;
  qovra_frame_span geometry{};

  // A span for the next call, over a buffer that `keep` holds as long as the engine may read it.
  qovra_frame_span Next(ByteReader& reader, std::list<std::vector<uint8_t>>& keep) {
    qovra_frame_span span{};
    if (!bound) {
      if (!Choose(reader, span)) return span;  // a geometry the library refuses, over a small buffer
      geometry = span;
      bound = true;
    }
    span = geometry;
    const uint64_t row = uint64_t{span.width} * span.channels * ChannelBytes(span.depth);
    const uint64_t step = span.stride ? span.stride : row;
    keep.emplace_back(static_cast<std::size_t>(step * (span.height - 1) + row));
    // Pixels from a seed: the input's bytes are for the calls.
    uint32_t state = reader.Take<uint32_t>() | 1u;
    for (auto& byte : keep.back()) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<uint8_t>(state);
    }
    span.data = reader.Below(32) == 0 ? nullptr : keep.back().data();
    return span;
  }

  // False, with `span` over a one-byte buffer, for a geometry outside what the library reads.
  bool Choose(ByteReader& reader, qovra_frame_span& span) {
    span.width = 1 + reader.Below(64);
    span.height = 1 + reader.Below(64);
    span.channels = 1 + reader.Below(4);
    span.depth = static_cast<qovra_depth_type>(reader.Below(16) == 0 ? reader.Below(8) : 0);
    const uint64_t row = uint64_t{span.width} * span.channels * ChannelBytes(span.depth);
    const uint32_t stride = reader.Below(4);
    span.stride = stride == 0 ? 0 : stride == 1 ? row : row + reader.Below(17);
    switch (reader.Below(24)) {
      case 0:
        span.width = reader.Bool() ? 0 : 0x80000000u;
        break;
      case 1:
        span.height = reader.Bool() ? 0 : 0xFFFFFFFFu;
        break;
      case 2:
        span.channels = reader.Bool() ? 0 : 513 + reader.Below(1000);
        break;
      case 3:
        // A stride below the row; a row of one byte has none, so it gets no channels instead.
        if (row > 1) {
          span.stride = row - 1 - reader.Below(static_cast<uint32_t>(row - 1));
        } else {
          span.channels = 0;
        }
        break;
      case 4:
        span.width = 0x7FFFFFFFu;
        span.height = 0x7FFFFFFFu;
        span.stride = 0xFFFFFFFFFFFFull;
        break;
      default:
        return true;
    }
    static uint8_t small = 0;
    span.data = &small;
    return false;
  }
};

struct Session {
  qovra_mce_engine* engine = nullptr;
  SpanSlot frame;
  SpanSlot ext_in;
  SpanSlot ext_out;
  // Buffers an asynchronous frame may still read, freed once none runs.
  std::list<std::vector<uint8_t>> in_flight;
  std::atomic<int> callbacks{0};
  uint64_t frame_id = 0;

  void WaitAndRelease() {
    qovra_mce_engine_wait_for_async_result(engine);
    in_flight.clear();
  }
  void Unbind() { frame.bound = ext_in.bound = ext_out.bound = false; }
};

void CountCallback(const qovra_mce_next_frame_async_result*, void* user_data) {
  ++*static_cast<std::atomic<int>*>(user_data);
}

std::string Document(ByteReader& reader) {
  const char* mode = kModes[reader.Below(5)];
  const char* color_space = kColorSpaces[reader.Below(9)];
  const uint32_t kind = reader.Below(3);
  const auto spec = [&](uint32_t spec_kind) {
    std::string impl = spec_kind == 0   ? R"({"fake": {}})"
                       : spec_kind == 1 ? R"({"green_screen": {"automation_mode": )" +
                                              std::string(reader.Bool() ? "true" : "false") + "}}"
                                        : R"({"external": {}})";
    std::string text = R"({"nn_segmentation_impl": )" + impl + R"(, "size": {"width": )" +
                       std::to_string(reader.Below(80)) + R"(, "height": )" + std::to_string(reader.Below(80)) +
                       "}, \"target_color_space\": \"" + kColorSpaces[reader.Below(6)] + "\"";
    if (reader.Below(4) == 0) {
      text += R"(, "bbox_config": {"step": )" + std::to_string(reader.Below(20)) + R"(, "lower_bound_limit": )" +
              std::to_string(reader.Below(8)) + "}";
    }
    return text + "}";
  };
  std::string section = std::string(R"({"engine_mode": ")") + mode + R"(", "frames_color_space": ")" + color_space +
                        R"(", "predictions_stabilization": )" + (reader.Bool() ? "true" : "false");
  if (reader.Below(3) == 0) {
    section += R"(, "segmentations": [)" + spec(kind) + ", " + spec(reader.Below(3)) + "]";
    section += R"(, "segmentations_switching_config": {})";
  } else {
    section += R"(, "nn_segmentation": )" + spec(kind);
  }
  if (reader.Below(4) == 0) {
    section += R"(, "nn_only_engine_config": {"smoothing_size": )" + std::to_string(reader.Below(9)) +
               R"(, "blur_size": )" + std::to_string(reader.Below(9)) + "}";
  }
  if (reader.Bool()) section += R"(, "frame_converter_config": {"nn_input_mode": "full_frame_padded"})";
  return R"({"seglib": {"mce_config": )" + section + "}}}";
}

void GreenScreen(ByteReader& reader, qovra_mce_engine* engine) {
  switch (reader.Below(6)) {
    case 0: {
      qovra_mce_green_screen_config config{};
      qovra_mce_green_screen_get_config(engine, &config);
      config.colors.key_R = reader.Byte();
      config.thresholds.lower_threshold = static_cast<double>(reader.Take<int16_t>()) / 7.0;
      config.thresholds.upper_threshold = static_cast<double>(reader.Take<int16_t>()) / 3.0;
      qovra_mce_green_screen_set_config(engine, reader.Below(8) == 0 ? nullptr : &config);
      break;
    }
    case 1:
      qovra_mce_green_screen_set_key_green(engine, reader.Byte());
      break;
    case 2:
      qovra_mce_green_screen_set_lower_threshold(engine, reader.Take<double>());
      break;
    case 3:
      qovra_mce_green_screen_set_upper_threshold(engine, reader.Take<double>());
      break;
    case 4:
      qovra_mce_green_screen_set_automation(engine, reader.Bool());
      break;
    default:
      qovra_mce_green_screen_request_estimation(engine);
      break;
  }
  double value = 0;
  qovra_mce_green_screen_get_upper_threshold(engine, &value);
}

void Drive(ByteReader& reader, Session& session) {
  qovra_mce_engine* engine = session.engine;
  for (int op = 0; op < 24 && reader.remaining() > 0; ++op) {
    switch (reader.Below(9)) {
      case 0:
      case 1: {
        session.WaitAndRelease();
        std::list<std::vector<uint8_t>> buffers;
        const qovra_frame_span frame = session.frame.Next(reader, buffers);
        bool new_mask = false;
        const qovra_frame* mask = qovra_mce_engine_next_frame(engine, &frame, reader.Bool() ? &new_mask : nullptr);
        if (mask && reader.Bool()) {
          qovra_frame* copy = reader.Bool() ? qovra_deep_copy_frame(mask) : qovra_shallow_copy_frame(mask);
          qovra_delete_frame(copy);
        }
        break;
      }
      case 2: {
        session.WaitAndRelease();
        std::list<std::vector<uint8_t>> buffers;
        const qovra_frame_span frame = session.frame.Next(reader, buffers);
        const qovra_frame_span ext_in = session.ext_in.Next(reader, buffers);
        const qovra_frame_span ext_out = session.ext_out.Next(reader, buffers);
        bool new_mask = false;
        qovra_mce_engine_next_frame_ext_mem(engine, &frame, &ext_in, reader.Below(16) == 0 ? nullptr : &ext_out,
                                            &new_mask);
        break;
      }
      case 3:
      case 4: {
        // Another frame may still be in flight: its buffers stay, and these are kept beside them.
        const qovra_frame_span frame = session.frame.Next(reader, session.in_flight);
        const qovra_frame_span ext_in = session.ext_in.Next(reader, session.in_flight);
        const qovra_frame_span ext_out = session.ext_out.Next(reader, session.in_flight);
        const qovra_mce_next_frame_async_callback callback = reader.Bool() ? &CountCallback : nullptr;
        qovra_mce_engine_next_frame_async(engine, &frame, &ext_in, &ext_out, callback, &session.callbacks,
                                          reader.Bool() ? &session.frame_id : nullptr);
        if (reader.Bool()) qovra_mce_engine_wait_for_async_result_for(engine, reader.Below(3));
        qovra_mce_engine_next_frame_async_in_progress(engine);
        break;
      }
      case 5: {
        qovra_mce_next_frame_async_result result{};
        qovra_mce_engine_get_async_result(engine, &result);
        session.in_flight.clear();
        break;
      }
      case 6: {
        session.WaitAndRelease();
        // Successful or not, a restart forgets the geometry.
        qovra_mce_engine_restart(engine, reader.Below(4));
        session.Unbind();
        break;
      }
      case 7: {
        session.WaitAndRelease();
        qovra_nn_model_traits traits{};
        qovra_mce_engine_get_current_model_traits(engine, &traits);
        qovra_mce_set_last_frame_proc_duration(engine, reader.Take<int32_t>());
        break;
      }
      default:
        GreenScreen(reader, engine);
        break;
    }
  }
  session.WaitAndRelease();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  qovra_fuzz::DropLibraryLog();
  ByteReader reader(data, size);
  const std::string document = Document(reader);
  ExternalScript script(reader.Bytes(64));
  qovra_mce_config_source_context context{};
  context.ext_seg.function = &External;
  context.ext_seg.user_data = &script;
  context.ext_seg.low_function = &External;
  context.ext_seg.low_user_data = &script;
  Session session;
  if (qovra_mce_engine_create_from_json_string(document.data(), document.size(), &context, &session.engine) != 0) {
    return 0;
  }
  Drive(reader, session);
  qovra_mce_engine_destroy(session.engine);
  return 0;
}
