def test_import():
    import dravik_core
    assert dravik_core.__doc__ == ""
