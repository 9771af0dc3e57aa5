-- Turns a page of docs/ into the body of a man page: the page's title goes
-- (the frame before it names the page), its sections become the man page's
-- sections in capitals, and every table becomes a list of tagged paragraphs,
-- one for each row, which a terminal shows whole where tbl would squeeze
-- the columns.

local function upper(inlines)
  return pandoc.walk_inline(pandoc.Span(inlines), {
    Str = function(s) return pandoc.Str(s.text:upper()) end
  }).content
end

function Header(h)
  if h.level == 1 then return {} end
  h.level = h.level - 1
  if h.level == 1 then h.content = upper(h.content) end
  return h
end

local function inlines_of(cell)
  return pandoc.utils.blocks_to_inlines(cell.contents)
end

-- Two columns: the second is the paragraph. More: the further columns, each
-- led by its heading, one after the other ("Lock: none; Thread: any").
function Table(t)
  local headings = t.head.rows[1] and t.head.rows[1].cells or {}
  local items = {}
  for _, body in ipairs(t.bodies) do
    for _, row in ipairs(body.body) do
      local cells = row.cells
      local text = pandoc.List()
      if #cells == 2 then
        text:extend(inlines_of(cells[2]))
      else
        for i = 2, #cells do
          if i > 2 then text:extend({pandoc.Str(";"), pandoc.Space()}) end
          if headings[i] then
            text:extend(inlines_of(headings[i]))
            text:extend({pandoc.Str(":"), pandoc.Space()})
          end
          text:extend(inlines_of(cells[i]))
        end
      end
      table.insert(items, {inlines_of(cells[1]), {pandoc.Plain(text)}})
    end
  end
  return pandoc.DefinitionList(items)
end
