/Users/Shared/Vantrel
