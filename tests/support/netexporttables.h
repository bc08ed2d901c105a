/*
 * Supplies a schema as plain SQL text, one CREATE TABLE statement per list entry, and leaves
 * opening a database and running the statements to the caller.
 */
#pragma once

#include <QStringList>

// The tables of the network edition's estimates export ("smetdb_from_net")
// that the import reads, empty.
inline QStringList netExportTables()
{
    // The smets_struct and object statements each span two adjacent literals that join into one
    // entry, so a comma between them would split the SQL. No column has a key, NOT NULL or
    // default: a row may repeat an id, and columns left out of an insert are NULL. Without IF NOT
    // EXISTS, a second run on the same database fails.
    return {
        "CREATE TABLE smets_struct (smet_id INTEGER, parent_id INTEGER, type INTEGER, sort INTEGER, "
        "parent_type INTEGER, group_name TEXT)",
        "CREATE TABLE smets_loc (id INTEGER, name1 TEXT, name2 TEXT, pzt REAL, filename TEXT, nom TEXT)",
        "CREATE TABLE object (id INTEGER, name TEXT, region TEXT, adres TEXT, i_act INTEGER, year_st INTEGER, "
        "year_vv INTEGER, id_inv INTEGER, id_zak INTEGER, id_org INTEGER)",
        "CREATE TABLE dogovor (id INTEGER, id_obj INTEGER, no TEXT, id_part INTEGER)",
        "CREATE TABLE smets_ob (id INTEGER, name TEXT, sum REAL, file TEXT, nom TEXT)",
        "CREATE TABLE smets_sv (id INTEGER, name TEXT, sum REAL, file TEXT, nom TEXT)",
        "CREATE TABLE smets_ncs (id INTEGER, name1 TEXT, name2 TEXT, pzt REAL, filename TEXT, nom TEXT)",
        "CREATE TABLE smets_nckr (id INTEGER, name1 TEXT, name2 TEXT, pzt REAL, filename TEXT, nom TEXT)",
        "CREATE TABLE calplans (plan_id INTEGER, number TEXT, filename TEXT)",
        "CREATE TABLE partner (id INTEGER, name TEXT, form TEXT, id_grp INTEGER)",
        "CREATE TABLE docum (id INTEGER, id_smt INTEGER, name TEXT, doc TEXT)",
    };
}
