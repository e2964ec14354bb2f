"""Writes small ONNX models with the separation network's inputs and outputs.

Run with Debian's own /usr/bin/python3 (python3-onnx, python3-numpy):
    make_models.py OUT_DIR

Each model scales its inputs by fixed shares per source: the waveform output is
wave * WAVE_SHARES[s], the spectral output is spec * SPEC_SHARES[s], for the
sources drums, bass, other, vocals. Variants break one rule each.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

WINDOW = 343980
BINS, FRAMES = 2048, 336
WAVE_SHARES = [0.4, 0.1, 0.2, 0.3]
SPEC_SHARES = [0.1, 0.3, 0.5, 0.125]


def const(name, values, shape):
    return helper.make_tensor(name, TensorProto.FLOAT, shape, np.asarray(values, np.float32).tobytes(), raw=True)


def scaled(src, shares_name, out):
    """out = Unsqueeze(src, 1) * shares, the shares broadcast over source axis 1."""
    axes = helper.make_tensor(out + "_axes", TensorProto.INT64, [1], [1])
    return [helper.make_node("Unsqueeze", [src, out + "_axes"], [out + "_u"]),
            helper.make_node("Mul", [out + "_u", shares_name], [out])], [axes]


def model(spec_shares, extra=None, outputs=("spec_out", "wave_out"), window=WINDOW, bins=BINS):
    inputs = [helper.make_tensor_value_info("wave", TensorProto.FLOAT, [1, 2, window]),
              helper.make_tensor_value_info("spec", TensorProto.FLOAT, [1, 4, bins, FRAMES])]
    inits = [const("wave_shares", WAVE_SHARES, [1, 4, 1, 1]),
             const("spec_shares", spec_shares, [1, 4, 1, 1, 1])]
    nodes = []
    for src, shares, out in (("spec", "spec_shares", "spec_out"), ("wave", "wave_shares", "wave_out")):
        n, i = scaled(src, shares, out)
        nodes += n
        inits += i
    if extra:
        n, i = extra()
        nodes += n
        inits += i
    types = {"spec_out": [1, 4, 4, bins, FRAMES], "wave_out": [1, 4, 2, window],
             "wave_short": [4 * 2 * WINDOW - 1], "extra": [1, 2, WINDOW], "wave_int": [1, 4, 2, WINDOW]}
    elem = {"wave_int": TensorProto.INT32}
    outs = [helper.make_tensor_value_info(o, elem.get(o, TensorProto.FLOAT), types[o]) for o in outputs]
    graph = helper.make_graph(nodes, "shares", inputs, outs, inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


def short_wave():
    flat = helper.make_tensor("flat", TensorProto.INT64, [1], [-1])
    starts = helper.make_tensor("starts", TensorProto.INT64, [1], [0])
    ends = helper.make_tensor("ends", TensorProto.INT64, [1], [4 * 2 * WINDOW - 1])
    return [helper.make_node("Reshape", ["wave_out", "flat"], ["wave_flat"]),
            helper.make_node("Slice", ["wave_flat", "starts", "ends"], ["wave_short"])], [flat, starts, ends]


def third():
    return [helper.make_node("Identity", ["wave"], ["extra"])], []


def as_int():
    return [helper.make_node("Cast", ["wave_out"], ["wave_int"], to=TensorProto.INT32)], []


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # The plain model keeps its shares in a file of their own beside it.
    onnx.save_model(model([0, 0, 0, 0]), os.path.join(out, "shares.onnx"), save_as_external_data=True,
                    all_tensors_to_one_file=True, location="shares.data", size_threshold=0)
    onnx.save_model(model(SPEC_SHARES), os.path.join(out, "both.onnx"))
    onnx.save_model(model([0, 0, 0, 0], third, ("spec_out", "wave_out", "extra")), os.path.join(out, "three_outputs.onnx"))
    onnx.save_model(model([0, 0, 0, 0], short_wave, ("spec_out", "wave_short")), os.path.join(out, "short_output.onnx"))
    onnx.save_model(model([0, 0, 0, 0], None, ("spec_out",)), os.path.join(out, "single_output.onnx"))
    onnx.save_model(model([0, 0, 0, 0], as_int, ("spec_out", "wave_int")), os.path.join(out, "int_output.onnx"))
    # Networks made for another window or another transform size.
    onnx.save_model(model([0, 0, 0, 0], window=WINDOW // 2), os.path.join(out, "other_window.onnx"))
    onnx.save_model(model([0, 0, 0, 0], bins=BINS // 2), os.path.join(out, "other_bins.onnx"))
    with open(os.path.join(out, "not_a_model.onnx"), "wb") as f:
        f.write(b"this is not an ONNX model\n" * 10)


if __name__ == "__main__":
    main()
