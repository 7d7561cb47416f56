"""Validates the gateway's answers against docs/openapi.json (and the state
document's schema it refers to), so that the tests check the document, not
a copy of it."""

import copy
import json
import os

import jsonschema

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../docs")

with open(os.path.join(DOCS, "openapi.json")) as f:
    OPENAPI = json.load(f)
with open(os.path.join(DOCS, "state-json.schema.json")) as f:
    STATE_SCHEMA = json.load(f)


def _inline(node):
    """The OpenAPI schemas with the state schema's file reference replaced by
    the schema itself (an embedded resource with its own $id)."""
    if isinstance(node, dict):
        if node.get("$ref") == "state-json.schema.json":
            return copy.deepcopy(STATE_SCHEMA)
        return {k: _inline(v) for k, v in node.items()}
    if isinstance(node, list):
        return [_inline(v) for v in node]
    return node


_ROOT = _inline({"components": OPENAPI["components"]})


def _validator(schema):
    wrapper = dict(schema)
    wrapper["components"] = _ROOT["components"]
    return jsonschema.Draft202012Validator(wrapper)


def schema_for(path, method, status, content_type="application/json"):
    operation = OPENAPI["paths"][path][method.lower()]
    response = operation["responses"][str(status)]
    return _inline(response["content"][content_type]["schema"])


def check(path, method, status, body):
    """Raises when `status` is not documented for the operation or `body` does not fit its schema."""
    operation = OPENAPI["paths"][path][method.lower()]
    if str(status) not in operation["responses"]:
        raise AssertionError("%s %s: status %s is not documented" % (method, path, status))
    response = operation["responses"][str(status)]
    if "content" not in response:
        return
    _validator(schema_for(path, method, status)).validate(body)


def check_component(name, body):
    _validator({"$ref": "#/components/schemas/" + name}).validate(body)


def check_state(body):
    jsonschema.Draft202012Validator(STATE_SCHEMA).validate(body)
